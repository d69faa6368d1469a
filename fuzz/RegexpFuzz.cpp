// libFuzzer target for TRegexp over a pattern and a subject: no crash, no read out of bounds,
// no FindIn call beyond its visit bound, and the same answers as the step-capped reference.
//
// Input: one byte L, then L bytes of pattern text, one byte choosing the start index, and the
// rest is the subject (kept at the end of the input buffer, so that a read past it is caught).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#include "ReferenceRegexp.h"
#include "regexp/RequiredLiteral.h"
#include "regexp/TRegexp.h"

namespace {

constexpr std::size_t kReferenceSteps = 100000;

[[noreturn]] void Fail(const char* what, std::string_view pattern, std::string_view subject) {
  std::fprintf(stderr,
               "regexp_fuzz: %s\n  pattern (%zu bytes): %.*s\n  subject (%zu bytes): %.*s\n", what,
               pattern.size(), static_cast<int>(pattern.size()), pattern.data(), subject.size(),
               static_cast<int>(subject.size()), subject.data());
  std::abort();
}

void CheckSearch(const trovix::TRegexp& regexp, std::string_view pattern, std::string_view subject,
                 trovix::Position start) {
  using trovix::NoMatch;
  std::size_t visits = 0;
  const trovix::Position found = regexp.FindInCounted(subject, start, visits);
  if (visits > trovix::TRegexp::VisitBound(subject.size()))
    Fail("FindIn went past its visit bound", pattern, subject);
  if (found != regexp.FindIn(subject, start)) Fail("FindIn answers differ", pattern, subject);

  std::size_t end = 0;
  while (end < subject.size() && subject[end] != 0) ++end;
  if (found != NoMatch && (found < start || found > end || (found == end && found != start)))
    Fail("FindIn answered a position outside the subject", pattern, subject);

  const auto expected =
      trovix::testing::ReferenceFindIn(regexp.Program(), subject, start, kReferenceSteps);
  if (expected.finished && expected.position != found)
    Fail("FindIn differs from the reference matcher", pattern, subject);

  if (found != NoMatch) {
    const std::string literal = trovix::RequiredLiteral(regexp);
    if (subject.substr(found).find(literal) == std::string_view::npos)
      Fail("a match lacks the required literal", pattern, subject);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t patternSize = std::min<std::size_t>(data[0], size - 1);
  // The pattern in a buffer of its exact size plus the terminator.
  const auto pattern = std::make_unique<char[]>(patternSize + 1);
  std::memcpy(pattern.get(), data + 1, patternSize);
  pattern[patternSize] = 0;
  const std::string_view patternText(pattern.get(), patternSize);
  std::size_t at = 1 + patternSize;
  const std::uint8_t startChoice = at < size ? data[at++] : 0;
  const std::string_view subject(reinterpret_cast<const char*>(data) + at, size - at);

  trovix::TRegexp regexp(pattern.get());
  const trovix::TRegexp copy(regexp);
  const trovix::RegexpStatus status = regexp.TakeStatus();
  if (regexp.TakeStatus() != trovix::RegexpOk) Fail("a second status", patternText, subject);
  if (status > trovix::RegexpTooLong) Fail("an unknown status", patternText, subject);
  if (std::memcmp(copy.Program(), regexp.Program(), trovix::PatternBufferSize) != 0)
    Fail("a copy holds other bytes", patternText, subject);
  if (status != trovix::RegexpOk) {
    if (regexp.FindIn(subject) != trovix::NoMatch)
      Fail("a failed pattern matched", patternText, subject);
    return 0;
  }
  CheckSearch(regexp, patternText, subject, 0);
  CheckSearch(regexp, patternText, subject, startChoice % (subject.size() + 1));
  if (copy.FindIn(subject) != regexp.FindIn(subject))
    Fail("a copy answers otherwise", patternText, subject);
  return 0;
}
