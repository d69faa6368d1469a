// The compiled search text: a small regular-expression dialect compiled into a 128-byte
// program, and a matcher that answers the leftmost match in a line with bounded work.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace trovix {

enum RegexpStatus : std::uint16_t {
  RegexpOk = 0,
  RegexpIllegal = 1,
  RegexpNoBuffer = 2,
  RegexpTooLong = 3
};

inline constexpr std::size_t PatternBufferSize = 128;

using Position = std::size_t;  // any index within a line of any length
inline constexpr Position NoMatch = static_cast<Position>(-1);  // all bits set

// Token bytes of the compiled program. Every other byte is a literal that matches itself.
inline constexpr unsigned char TokEnd = 0x00;
inline constexpr unsigned char TokEndLine = 0xA4;
inline constexpr unsigned char TokStar = 0xAA;
inline constexpr unsigned char TokPlus = 0xAB;
inline constexpr unsigned char TokAny = 0xAE;
inline constexpr unsigned char TokOptional = 0xBF;
inline constexpr unsigned char TokClass = 0xDB;
inline constexpr unsigned char TokStartLine = 0xDE;

// A character whose code equals one of the seven token codes above other than TokEnd (typed, as
// the second byte of many UTF-8 letters, or escaped) is written as the two bytes TokQuote and
// that code, and matches exactly itself. TokQuote shares its code with TokEndLine: an end
// anchor is always the last token, directly in front of the end mark, so TokEndLine followed
// by a byte other than TokEnd is a quoted character. It takes two of the 128 bytes and
// compiles only when it fits together with the end mark (63 of them fit, 64 do not); a
// repetition operator behind it moves both bytes and repeats the character.
inline constexpr unsigned char TokQuote = TokEndLine;

inline constexpr std::size_t kClassMapSize = 16;  // 128 membership bits behind TokClass

class TRegexp {
 public:
  explicit TRegexp(const char* pattern);  // 0-terminated text; never throws for a bad pattern
  TRegexp(const TRegexp& other);
  TRegexp& operator=(const TRegexp& other);
  ~TRegexp();

  RegexpStatus TakeStatus();  // answers once, resets to RegexpOk

  // The index of the leftmost match that begins at or after `start`, or NoMatch. The subject
  // is read up to its first 0 byte or its end; a start beyond that answers NoMatch. Whatever the
  // pattern, the work is a fixed amount per subject position and group of live threads (see
  // VisitBound), and nothing is allocated.
  Position FindIn(std::string_view subject, Position start = 0) const;

  // FindIn that also adds to `visits` how many (thread group, subject position) pairs it
  // visited, so that tests and the fuzz target can hold the matcher to its bound.
  Position FindInCounted(std::string_view subject, Position start, std::size_t& visits) const;

  // The most visits one FindIn call may make on a subject of `length` bytes: each group owns
  // at least one of the at most 128 program steps.
  static constexpr std::size_t VisitBound(std::size_t length) {
    return (length + 1) * PatternBufferSize;
  }

  const unsigned char* Program() const { return program_; }  // 128 bytes, nullptr without one

 private:
  // One bit per step of the matcher, the program decoded once at construction: literals,
  // classes and dots are consuming steps, "+" becomes a consuming step followed by a "*" step
  // on the same operand, and the bit after the last step stands for the end of the program.
  using StepBits = unsigned __int128;

  void CompilePattern(const char* pattern);
  void Decode();
  template <bool kCount>
  Position Search(std::string_view subject, Position start, std::size_t* visits) const;
  template <bool kCount, class Bits>
  Position Simulate(const unsigned char* s, Position n, Position start, std::size_t* visits) const;

  unsigned char* program_;
  RegexpStatus status_;
  bool searchable_ = false;  // the program compiled (status was RegexpOk)
  bool anchored_ = false;    // the program begins with TokStartLine
  std::uint8_t stepCount_ = 0;
  std::array<bool, 256> canStart_{};  // a match attempt begun at such a byte may succeed
  std::uint16_t canStartCount_ = 0;   // how many bytes canStart_ holds
  unsigned char onlyStart_ = 0;       // the byte, when canStart_ holds exactly one
  std::uint8_t requiredSize_ = 0;     // a string every match contains, to reject lines fast
  std::array<char, PatternBufferSize> required_{};
  // The steps whose operand accepts each byte, and the steps of each kind.
  std::array<StepBits, 256> accepts_{};
  StepBits consumes_ = 0;    // literal, dot, class and "?": on to the next step on a match
  StepBits stars_ = 0;       // "*": stays on a match, and always passes to the next step
  StepBits optionals_ = 0;   // "?": passes to the next step without a match
  StepBits endLines_ = 0;    // "$": passes at a newline or at the end of the subject
  StepBits startLines_ = 0;  // "^": passes at the start position
  StepBits endBit_ = 0;      // the end of the program: a match
};

}  // namespace trovix
