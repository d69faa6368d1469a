// Tests of TRegexp when its 128-byte program buffer cannot be allocated; the allocation is made
// to fail by replacing the no-throw array allocation of this test program.
#include <gtest/gtest.h>

#include <new>

#include "TRegexp.h"

namespace {
bool gFailAllocation = false;
}  // namespace

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  if (gFailAllocation) return nullptr;
  try {
    return ::operator new[](size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

namespace trovix {
namespace {

class NoBuffer : public ::testing::Test {
 protected:
  void SetUp() override { gFailAllocation = true; }
  void TearDown() override { gFailAllocation = false; }
};

TEST_F(NoBuffer, ReportsItAndMatchesNothing) {
  TRegexp regexp("abc");
  EXPECT_EQ(regexp.TakeStatus(), RegexpNoBuffer);
  EXPECT_EQ(regexp.Program(), nullptr);
  EXPECT_EQ(regexp.FindIn("abc"), NoMatch);
  EXPECT_EQ(regexp.FindIn(""), NoMatch);

  TRegexp copy(regexp);
  EXPECT_EQ(copy.Program(), nullptr);
  EXPECT_EQ(copy.FindIn("abc"), NoMatch);
}

TEST_F(NoBuffer, AnIllegalTextIsReportedFirst) {
  TRegexp regexp("*a");
  EXPECT_EQ(regexp.TakeStatus(), RegexpIllegal);
}

TEST_F(NoBuffer, ACopyThatGetsNoBufferSaysSo) {
  gFailAllocation = false;
  TRegexp original("abc");
  gFailAllocation = true;
  TRegexp copy(original);
  EXPECT_EQ(copy.TakeStatus(), RegexpNoBuffer);
  EXPECT_EQ(copy.FindIn("abc"), NoMatch);
}

}  // namespace
}  // namespace trovix
