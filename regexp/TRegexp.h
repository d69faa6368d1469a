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

using Position = std::size_t;  // positions are not limited to 16 bits here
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

// A literal byte that equals one of the token codes above is written as the two bytes
// TokQuote and that byte. TokQuote shares its code with TokEndLine: an end anchor is always
// the last token, directly in front of the end mark, so TokEndLine followed by a byte other
// than TokEnd can only be a quoted literal. A quoted literal takes two of the 128 bytes.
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
  // is read up to its first 0 byte or its end. The work is at most one visit per program step
  // and subject position, whatever the pattern; nothing is allocated.
  Position FindIn(std::string_view subject, Position start = 0) const;

  // FindIn that also adds to `visits` the number of (step, position) pairs it visited, so
  // that tests and the fuzz target can hold the matcher to its bound (see VisitBound).
  Position FindInCounted(std::string_view subject, Position start, std::size_t& visits) const;

  // The most visits one FindIn call may make on a subject of `length` bytes.
  static constexpr std::size_t VisitBound(std::size_t length) {
    return (length + 1) * PatternBufferSize;
  }

  const unsigned char* Program() const { return program_; }  // 128 bytes, nullptr without one

 private:
  // One step of the matcher: the program decoded once at construction. A "+" becomes a
  // consuming step followed by a "*" step on the same operand.
  enum class StepKind : std::uint8_t { Consume, Star, Optional, EndLine, StartLine };
  struct Step {
    std::array<std::uint64_t, 4> accepts;  // the bytes the operand accepts, one bit each
    StepKind kind;
  };

  void CompilePattern(const char* pattern);
  void Decode();
  template <bool kCount>
  Position Search(std::string_view subject, Position start, std::size_t* visits) const;

  unsigned char* program_;
  RegexpStatus status_;
  bool searchable_ = false;  // the program compiled (status was RegexpOk)
  bool anchored_ = false;    // the program begins with TokStartLine
  std::uint8_t stepCount_ = 0;
  std::array<bool, 256> canStart_{};  // a match attempt begun at such a byte may succeed
  std::array<Step, PatternBufferSize> steps_{};
};

}  // namespace trovix
