// Tests of TRegexp: the program bytes it compiles, its status values, and the answers of FindIn
// for the whole dialect, including the patterns that make a backtracking matcher explode.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "ReferenceRegexp.h"
#include "regexp/TRegexp.h"

namespace trovix {
namespace {

using namespace std::string_literals;
using namespace std::string_view_literals;

// The first `count` bytes of the program.
std::vector<unsigned> ProgramBytes(const TRegexp& regexp, std::size_t count) {
  return std::vector<unsigned>(regexp.Program(), regexp.Program() + count);
}

std::string Repeat(std::string_view piece, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += piece;
  return text;
}

TEST(TRegexpProgram, CompilesToTheTokenBytes) {
  struct Case {
    std::string pattern;
    std::vector<unsigned> program;
  };
  const Case cases[] = {
      {"^a.b*$", {0xDE, 0x61, 0xAE, 0xAA, 0x62, 0xA4, 0x00}},
      {"x[0-9]+", {0x78, 0xAB, 0xDB, 0, 0, 0, 0, 0, 0, 0xFF, 0x03, 0, 0, 0, 0, 0, 0, 0, 0, 0x00}},
      {"[^a-z]",
       {0xDB, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x00,
        0x00, 0xF8, 0x00}},
      {"\\t[-+]?", {0x09, 0xBF, 0xDB, 0, 0, 0, 0, 0, 0x28, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00}},
      // A character with a token code is quoted; a repetition takes the quote with it.
      {"B\xC3\xA4r", {0x42, 0xC3, 0xA4, 0xA4, 0x72, 0x00}},
      {"\xC3\xA4*", {0xC3, 0xAA, 0xA4, 0xA4, 0x00}},
      {"\\xDE\xAE", {0xA4, 0xDE, 0xA4, 0xAE, 0x00}},
      // "\^" at the end of the text is a caret; a "-" ending an unclosed class is a member.
      {"a\\^", {0x61, 0x5E, 0x00}},
      {"[a-", {0xDB, 0, 0, 0, 0, 0, 0x20, 0, 0, 0, 0, 0, 0, 0x02, 0, 0, 0, 0x00}},
      // An escape of value 0 is written as it is, and a raw newline ends the text.
      {"a\\x*b", {0x61, 0xAA, 0x00, 0x62, 0x00}},
      {"ab\ncd", {0x61, 0x62, 0x00}},
  };
  for (const Case& c : cases) {
    TRegexp regexp(c.pattern.c_str());
    EXPECT_EQ(regexp.TakeStatus(), RegexpOk) << c.pattern;
    EXPECT_EQ(ProgramBytes(regexp, c.program.size()), c.program) << c.pattern;
  }
}

TEST(TRegexpStatus, AnswersEachFaultAtItsBoundary) {
  const std::string a = "[a]";
  struct Case {
    std::string pattern;
    RegexpStatus status;
  };
  const Case cases[] = {
      // Illegal starts and repetitions.
      {"", RegexpIllegal},
      {"*a", RegexpIllegal},
      {"+a", RegexpIllegal},
      {"?a", RegexpIllegal},
      {"\nab", RegexpIllegal},
      {"a**", RegexpIllegal},
      {"a*?", RegexpIllegal},
      {"a+*", RegexpIllegal},
      {"^*", RegexpIllegal},
      {"$*", RegexpOk},
      {"a^*", RegexpOk},
      {"\xA4*", RegexpOk},
      // Room for the tokens and the end mark in 128 bytes.
      {Repeat("a", 127), RegexpOk},
      {Repeat("a", 128), RegexpTooLong},
      {Repeat("a", 126) + "*", RegexpOk},
      {Repeat("a", 127) + "*", RegexpTooLong},
      {Repeat(a, 7), RegexpOk},
      {Repeat(a, 8), RegexpTooLong},
      {Repeat("a", 110) + a, RegexpOk},
      {Repeat("a", 111) + a, RegexpTooLong},
      {Repeat(a, 6) + Repeat("a", 9) + a, RegexpTooLong},
      // A quoted character takes two bytes.
      {Repeat("a", 125) + "\xAE", RegexpOk},
      {Repeat("a", 126) + "\xAE", RegexpTooLong},
      {Repeat("\xAE", 63), RegexpOk},
      {Repeat("\xAE", 64), RegexpTooLong},
  };
  for (const Case& c : cases) {
    TRegexp regexp(c.pattern.c_str());
    EXPECT_EQ(regexp.TakeStatus(), c.status) << c.pattern;
    EXPECT_EQ(regexp.TakeStatus(), RegexpOk) << "a second answer, for " << c.pattern;
    if (c.status != RegexpOk) {
      EXPECT_EQ(regexp.FindIn("aaa"), NoMatch) << c.pattern;
    }
  }
  TRegexp full((Repeat("a", 110) + a).c_str());
  EXPECT_EQ(full.Program()[127], TokEnd);
}

struct FindCase {
  const char* pattern;
  std::string_view subject;
  Position start;
  Position answer;
};

constexpr Position N = NoMatch;

const FindCase kFindCases[] = {
    // An empty subject: only "$", "^" and "^$" match.
    {"$", "", 0, 0},
    {"^", "", 0, 0},
    {"^$", "", 0, 0},
    {".*", "", 0, N},
    {"a?", "", 0, N},
    {"b", "", 0, N},
    {"^x*", "", 0, N},
    {"\\0", "", 0, N},
    // Anchors; the place after the last character is never tried.
    {"^", "abc", 0, 0},
    {"$", "abc", 0, N},
    {"^$", "a", 0, N},
    {"x?$", "a", 0, N},
    {"abc$", "xxabc", 0, 2},
    {"abc$", "abcx", 0, N},
    {"c$", "abc\nd", 0, 2},
    {"[^b]*a$", "xa\nb", 0, 0},
    {"c*$", "abc", 0, 2},
    {"b+$", "abbb", 0, 1},
    {"x*$", "abc", 0, N},
    {"^ab", "xab", 0, N},
    {"a^b", "a^b", 0, 0},
    {"a$b", "a$b", 0, 0},
    {"x$*y", "x$$y", 0, 0},
    // Repetitions: greedy, giving characters back; "?" keeps what it took.
    {"x*", "abc", 0, 0},
    {".*", "abc", 0, 0},
    {"a*ab", "aaab", 0, 0},
    {"a+b", "caaab", 0, 1},
    {"[0-9]+", "ab12", 0, 2},
    {"ab", "xxab", 0, 2},
    {"abc", "ab", 0, N},
    {"ab?b", "ab", 0, N},
    {"ab?b", "abb", 0, 0},
    // The dot.
    {"a.", "xa", 0, N},
    {"a.", "xab", 0, 1},
    {".", "\n", 0, N},
    {"[^a]", "\n", 0, 0},
    {"[^a]", "a", 0, N},
    // Classes: ranges either way round, "-" and "]" as members, unclosed classes.
    {"[z-a]", "a", 0, 0},
    {"[z-a]", "z", 0, 0},
    {"[z-a]", "m", 0, 0},
    {"[z-a]", "A", 0, N},
    {"[a-c-e]", "d", 0, 0},
    {"[a-c-e]", "f", 0, N},
    {"[\\t-z]", "\t", 0, 0},
    {"[\\t-z]", "u", 0, 0},
    {"[\\t-z]", "t", 0, N},
    {"[-a]", "-", 0, 0},
    {"[\\-a]", "-", 0, 0},
    {"[^-]", "-", 0, N},
    {"[^-]", "x", 0, 0},
    {"[\\]]", "]", 0, 0},
    {"[a-]x]", "]", 0, 0},
    {"[a-]x]", "_", 0, 0},
    {"[a-]x]", "x", 0, 0},
    {"[a-]x]", "b", 0, N},
    {"[]a]", "]a]", 0, N},
    {"[", "[", 0, N},
    {"[abc", "c", 0, 0},
    {"[abc", "d", 0, N},
    {"[\xE9]", "i", 0, 0},
    {"[a-", "-", 0, 0},
    {"[a-", "b", 0, N},
    {"[\\^", "^", 0, 0},
    // Escapes.
    {"\\101", "A", 0, 0},
    {"\\x41", "A", 0, 0},
    {"\\X41", "A", 0, 0},
    {"\\12", "\n", 0, 0},
    {"\\N", "\n", 0, 0},
    {"\\x414", "\x14", 0, 0},
    {"\\x414", "A4", 0, N},
    {"\\^A", "\x01", 0, 0},
    {"\\^a", "\x01", 0, 0},
    {"\\^?", "\xFF", 0, 0},
    {"\\e", "\x1B", 0, 0},
    {"\\S", " ", 0, 0},
    {"\\b\\f\\r\\t", "\b\f\r\t", 0, 0},
    {"\\8", "8", 0, 0},
    {"\\q", "q", 0, 0},
    {"\\.", ".", 0, 0},
    {"\\.", "a", 0, N},
    {"ab\\", "ab\\", 0, 0},
    {"a\\^", "xa^", 0, 1},
    {"a\\^", "a", 0, N},
    {"\xE9", "caf\xE9", 0, 3},
    // An escape of value 0 ends the program where a token is expected, and matches nothing
    // behind a repetition.
    {"a\\xzb", "xa", 0, 1},
    {"\\0", "q", 0, 0},
    {"a\\x*b", "ab", 0, 0},
    // Start positions count from the beginning of the subject.
    {"^b", "abc", 1, 1},
    {"^b", "abc", 0, N},
    {"c", "abcabc", 3, 5},
    {"$", "abc", 3, 3},
    {"a", "abc", 3, N},
    {"a", "abc", 4, N},
    // The subject ends at its first 0 byte.
    {"b", "a\0b"sv, 0, N},
    {"a$", "a\0b"sv, 0, 0},
    {"x*", "\0a"sv, 0, N},
    // Characters with a token code match exactly themselves, typed or escaped.
    {"B\xC3\xA4r", "xB\xC3\xA4r", 0, 1},
    {"a\xA4", "a", 0, N},
    {"a\xA4", "a\xA4", 0, 0},
    {"\xAE", "x", 0, N},
    {"\xAE", "x\xAE", 0, 1},
    {"x\xAA", "x", 0, N},
    {"x\xAB", "x\xAB", 0, 0},
    {"\xBF", "\xBF", 0, 0},
    {"\xDB"
     "a",
     "a", 0, N},
    {"\xDB"
     "a",
     "\xDB"
     "a",
     0, 0},
    {"\xDE", "a", 0, N},
    {"a\xDE", "a\xDE", 0, 0},
    {"\\xA4", "\xA4", 0, 0},
    {"\\xDE", "a", 0, N},
    {"\xC3\xA4+", "\xC3\xA4\xA4\xA4", 0, 0},
    {"x\xA4*y", "xy", 0, 0},
    {"x\xA4*y", "x\xA4\xA4y", 0, 0},
    {"x\xA4?y", "x\xA4y", 0, 0},
};

TEST(TRegexpFindIn, AnswersTheLeftmostMatch) {
  for (const FindCase& c : kFindCases) {
    TRegexp regexp(c.pattern);
    ASSERT_EQ(regexp.TakeStatus(), RegexpOk) << c.pattern;
    EXPECT_EQ(regexp.FindIn(c.subject, c.start), c.answer)
        << "pattern " << c.pattern << " subject " << c.subject << " start " << c.start;
    // The reference matcher that the generated cases trust answers the same.
    EXPECT_EQ(testing::ReferenceFindIn(regexp.Program(), c.subject, c.start, 100000).position,
              c.answer)
        << "reference, pattern " << c.pattern << " subject " << c.subject;
  }
}

// Patterns whose backtracking work grows with a power of the line length answer exactly, and
// within the visit bound, on lines of the scanned length and on much longer ones.
TEST(TRegexpFindIn, BoundsTheWorkOfExplodingPatterns) {
  const std::string line(147, 'a');
  const std::string longLine(20000, 'a');
  struct Case {
    const char* pattern;
    std::string subject;
    Position start;
    Position answer;
  };
  const Case cases[] = {
      {".*.*.*.*.*.*.*.*x", line + " ", 0, N},
      {".*.*.*.*.*.*.*.*x", line + "x", 0, 0},
      {"a*a*a*a*a*a*a*a*a*b", line + " ", 0, N},
      {"a*a*a*a*a*a*a*a*a*b", line + "b", 0, 0},
      {"a*a*a*a*a*a*a*a*a*b", "b" + line, 1, N},
      {"[a-z]+[a-z]+[a-z]+[a-z]+[a-z]+[a-z]+0", line, 0, N},
      {"a?a?a?a?a?a?a?a?aaaaaaaa", Repeat("a", 8), 0, N},
      {".*.*.*.*.*.*.*.*x", longLine, 0, N},
      {".*.*.*.*.*.*.*.*x", longLine + "x", 0, 0},
      {"a*a*a*a*a*a*a*a*a*b", longLine + "b", 5, 5},
      {"a+$", longLine, 0, 0},
      {"abc", longLine + "abc", 0, 20000},
  };
  for (const Case& c : cases) {
    TRegexp regexp(c.pattern);
    ASSERT_EQ(regexp.TakeStatus(), RegexpOk) << c.pattern;
    std::size_t visits = 0;
    EXPECT_EQ(regexp.FindInCounted(c.subject, c.start, visits), c.answer) << c.pattern;
    EXPECT_LE(visits, TRegexp::VisitBound(c.subject.size())) << c.pattern;
  }
}

TEST(TRegexpCopy, OwnsItsBufferWithTheSameBytesAndStatus) {
  TRegexp original("x[0-9]+$");
  TRegexp copy(original);
  ASSERT_NE(copy.Program(), original.Program());
  EXPECT_EQ(ProgramBytes(copy, PatternBufferSize), ProgramBytes(original, PatternBufferSize));
  EXPECT_EQ(copy.TakeStatus(), RegexpOk);
  EXPECT_EQ(copy.FindIn("ax12"), 1u);

  TRegexp bad("a**");
  TRegexp assigned("abc");
  assigned = bad;
  EXPECT_EQ(assigned.TakeStatus(), RegexpIllegal);
  EXPECT_EQ(assigned.FindIn("abc"), NoMatch);
  assigned = original;
  EXPECT_EQ(assigned.TakeStatus(), RegexpOk);
  EXPECT_EQ(assigned.FindIn("ax12"), 1u);
  EXPECT_EQ(original.TakeStatus(), RegexpOk);
}

}  // namespace
}  // namespace trovix
