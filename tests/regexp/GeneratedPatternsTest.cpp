// Compares TRegexp with the step-capped reference matcher, and checks the required literal,
// on generated patterns and subjects over the dialect's alphabet.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "ReferenceRegexp.h"
#include "regexp/RequiredLiteral.h"
#include "regexp/TRegexp.h"

namespace trovix {
namespace {

// A reference match that runs past this many steps comes back unfinished and is left out of the
// comparison, so no single pattern can stall the test.
constexpr std::size_t kReferenceSteps = 200000;

class Generator {
 public:
  explicit Generator(unsigned seed) : random_(seed) {}

  // Joins 1 to 12 pieces with no regard for syntax, so "\\" then "x" forms an escape, while a
  // leading "*" or eight "[a-c]" gives a pattern that does not compile; callers must check the
  // status.
  std::string Pattern() {
    static const char* const kPieces[] = {
        "a",  "b", "c", ".", "*",    "+",    "?",    "^",     "$",    "[",   "]",   "-",
        "\\", "x", "n", "0", "\xA4", "\xAE", "\xDE", "[a-c]", "[^b]", "\\n", "\\x", "ab"};
    std::string text;
    const int pieces = Pick(1, 12);
    for (int i = 0; i < pieces; ++i) text += kPieces[Pick(0, std::size(kPieces) - 1)];
    return text;
  }

  std::string Subject() {
    static const char kBytes[] = {'a', 'b', 'c', '\n', '-', ']', '^', '$', 'x', '\xA4', '\xAE'};
    std::string text;
    const int length = Pick(0, 24);
    for (int i = 0; i < length; ++i) text += kBytes[Pick(0, std::size(kBytes) - 1)];
    return text;
  }

  // Both ends are inclusive, hence the "- 1" on array sizes above.
  int Pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }

 private:
  std::mt19937 random_;
};

TEST(GeneratedPatterns, AgreeWithTheReferenceMatcher) {
  Generator generate(20240601);
  int compared = 0;
  int unfinished = 0;
  for (int round = 0; round < 30000; ++round) {
    const std::string pattern = generate.Pattern();
    TRegexp regexp(pattern.c_str());
    if (regexp.TakeStatus() != RegexpOk) continue;
    // Drawn only for patterns that compile, so a change in what compiles shifts all later cases of
    // the same seed.
    const std::string subject = generate.Subject();
    // The random start may equal the subject's length, where "$" can still match.
    for (const Position start : {Position{0}, Position(generate.Pick(0, subject.size()))}) {
      const auto expected =
          testing::ReferenceFindIn(regexp.Program(), subject, start, kReferenceSteps);
      if (!expected.finished) {
        ++unfinished;
        continue;
      }
      ++compared;
      ASSERT_EQ(regexp.FindIn(subject, start), expected.position)
          << "pattern " << pattern << " subject " << subject << " start " << start;
    }
  }
  EXPECT_GT(compared, 30000);
  // Integer division: 30001 comparisons allow at most 299 unfinished ones.
  EXPECT_LT(unfinished, compared / 100);
}

TEST(GeneratedPatterns, EveryMatchContainsTheRequiredLiteral) {
  Generator generate(7);
  int withLiteral = 0;
  for (int round = 0; round < 30000; ++round) {
    const std::string pattern = generate.Pattern();
    TRegexp regexp(pattern.c_str());
    if (regexp.TakeStatus() != RegexpOk) continue;
    const std::string literal = RequiredLiteral(regexp);
    const std::string subject = generate.Subject();
    const Position found = regexp.FindIn(subject);
    // An empty literal would be found anywhere and prove nothing.
    if (found == NoMatch || literal.empty()) continue;
    ++withLiteral;
    // The search begins at the match: for "a.bc" in "bcaxbc" the match is at 2, so the "bc" at 4
    // counts and the one at 0 does not.
    EXPECT_NE(subject.find(literal, found), std::string::npos)
        << "pattern " << pattern << " subject " << subject << " literal " << literal;
  }
  EXPECT_GT(withLiteral, 1000);
}

}  // namespace
}  // namespace trovix
