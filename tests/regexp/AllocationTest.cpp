// Tests of TRegexp's allocations: none in FindIn, and a program buffer that cannot be had. This
// test program replaces the global allocation functions to count and to fail allocations.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string>

#include "regexp/TRegexp.h"

namespace {
// Counts allocations and makes chosen ones fail, so the tests can observe how TRegexp uses memory.
// The replaced operators serve the whole program, and the tests steer them through these two
// globals.
bool gFailAllocation = false;
int gAllocations = 0;
}  // namespace

void* operator new(std::size_t size) {
  ++gAllocations;
  // malloc may return null for zero bytes, which would look like a failure, so one byte is asked
  // for.
  if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
  throw std::bad_alloc();
}
void operator delete(void* block) noexcept {
  std::free(block);
}
void operator delete(void* block, std::size_t) noexcept {
  std::free(block);
}

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  // Only the nothrow array form obeys the flag, so ordinary allocations, such as those of strings,
  // still work while it is set.
  if (gFailAllocation) return nullptr;
  try {
    // The default array form calls the operator new above, so these blocks are counted too.
    return ::operator new[](size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

namespace trovix {
namespace {

TEST(Allocations, FindInMakesNone) {
  const std::string line = std::string(140, 'a') + "x12 abc ";
  for (const char* pattern : {"abc", "x[0-9]+", ".*.*.*.*x", "^a*b", "[a-z]*[a-z]*1", "\\xAE$"}) {
    const TRegexp regexp(pattern);
    // Taken after construction, so that only the searches are measured.
    const int before = gAllocations;
    std::size_t visits = 0;
    regexp.FindIn(line);
    regexp.FindIn(line, 7);
    regexp.FindInCounted(line, 0, visits);
    EXPECT_EQ(gAllocations, before) << pattern;
  }
}

class NoBuffer : public ::testing::Test {
 protected:
  void SetUp() override { gFailAllocation = true; }
  // The flag is global and would otherwise carry over into later tests.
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
  // The original needs its buffer, so failure is switched on only for the copy.
  gFailAllocation = false;
  TRegexp original("abc");
  gFailAllocation = true;
  TRegexp copy(original);
  EXPECT_EQ(copy.TakeStatus(), RegexpNoBuffer);
  EXPECT_EQ(copy.FindIn("abc"), NoMatch);
}

}  // namespace
}  // namespace trovix
