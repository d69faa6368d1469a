// Tests of RequiredLiteral on patterns whose answer is known.
#include <gtest/gtest.h>

#include <string>

#include "regexp/RequiredLiteral.h"

namespace trovix {
namespace {

TEST(RequiredLiteral, TakesTheLongestRunOfLiteralsEveryMatchHolds) {
  struct Case {
    const char* pattern;
    std::string literal;
  };
  const Case cases[] = {
      {"abc", "abc"},
      {"^abc$", "abc"},
      {"x[0-9]+y", "x"},
      {".*", ""},
      {"[ab]", ""},
      {"ab*cd", "cd"},
      {"ab?cd", "cd"},
      {"a.bc", "bc"},
      {"ab+", "ab"},
      {"a+bc", "abc"},
      {"B\xC3\xA4r", "B\xC3\xA4r"},  // quoted characters count as their bytes
      {"\\xDEz",
       "\xDE"
       "z"},
      {"ab\\0cde", "ab"},  // a 0 byte ends the program
      {"a\\x*bc", "bc"},
  };
  for (const Case& c : cases) {
    TRegexp regexp(c.pattern);
    ASSERT_EQ(regexp.TakeStatus(), RegexpOk) << c.pattern;
    EXPECT_EQ(RequiredLiteral(regexp), c.literal) << c.pattern;
  }
}

}  // namespace
}  // namespace trovix
