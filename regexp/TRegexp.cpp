// Compiles a search text into the 128-byte token program and finds the leftmost match of it
// in a line, by a one-pass simulation whose work is bounded by program size times line length.
#include "regexp/TRegexp.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <utility>

#include "regexp/RequiredLiteral.h"

namespace trovix {
namespace {

constexpr unsigned char kNewline = 10;

// True for the bytes that the matcher would read as tokens, so that a character with one of
// these codes has to be quoted to stand for itself.
bool IsTokenCode(unsigned char value) {
  switch (value) {
    case TokEndLine:
    case TokStar:
    case TokPlus:
    case TokAny:
    case TokOptional:
    case TokClass:
    case TokStartLine:
      return true;
    default:
      return false;
  }
}

bool IsRepetition(unsigned char token) {
  return token == TokStar || token == TokPlus || token == TokOptional;
}

int HexDigit(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool IsOctalDigit(unsigned char c) {
  return c >= '0' && c <= '7';
}

// Reads one character or one backslash escape at `p`, advances `p` past it and answers its
// value (not yet reduced to a byte). Never moves past the terminating 0.
int ReadEscape(const unsigned char*& p) {
  if (*p != '\\') return *p++;
  const unsigned char c = p[1];
  if (c == 0) {  // a trailing backslash stands for itself
    ++p;
    return '\\';
  }
  switch (c) {
    case 'b':
    case 'B':
      p += 2;
      return 8;
    case 'e':
    case 'E':
      p += 2;
      return 27;
    case 'f':
    case 'F':
      p += 2;
      return 12;
    case 'n':
    case 'N':
      p += 2;
      return 10;
    case 'r':
    case 'R':
      p += 2;
      return 13;
    case 's':
    case 'S':
      p += 2;
      return 32;
    case 't':
    case 'T':
      p += 2;
      return 9;
    case 'x':
    case 'X': {
      p += 2;
      int value = 0;
      for (int digits = 0; digits < 3 && HexDigit(*p) >= 0; ++digits)
        value = value * 16 + HexDigit(*p++);
      return value;
    }
    case '^': {
      const unsigned char control = p[2];
      if (control == 0) {  // "\^" ends the text: the caret itself, and the text ends there
        p += 2;
        return '^';
      }
      p += 3;
      const int raised = (control >= 'a' && control <= 'z') ? control - 'a' + 'A' : control;
      return raised - 64;
    }
    default:
      break;
  }
  if (IsOctalDigit(c)) {
    ++p;
    int value = 0;
    for (int digits = 0; digits < 3 && IsOctalDigit(*p); ++digits) value = value * 8 + (*p++ - '0');
    return value;
  }
  p += 2;
  return c;
}

void SetMember(unsigned char* map, int value) {
  const int code = value & 0x7F;
  map[code >> 3] |= static_cast<unsigned char>(1u << (code & 7));
}

bool IsMember(const unsigned char* map, unsigned char byte) {
  const int code = byte & 0x7F;
  return (map[code >> 3] >> (code & 7)) & 1;
}

// Fills the 16-byte membership map from the class text at `p` (on its "[") and advances `p`
// past the closing "]", or to the end of the text when there is none.
void CompileClass(const unsigned char*& p, unsigned char* map) {
  ++p;
  const bool negated = *p == '^';
  if (negated) ++p;
  std::memset(map, 0, kClassMapSize);
  const unsigned char* const first = p;
  while (*p != 0 && *p != ']') {
    if (*p != '-') {
      SetMember(map, ReadEscape(p));
    } else if (p == first || p[1] == 0) {
      // A "-" first in the class, or last in a text that ends inside the class, is itself.
      SetMember(map, '-');
      ++p;
    } else {
      // A range between the raw bytes around the "-", compared as signed bytes; the byte in
      // front was already set as a member (or, after an escape, is not one).
      const int before = static_cast<signed char>(p[-1]);
      const int after = static_cast<signed char>(p[1]);
      SetMember(map, after);
      for (int value = std::min(before, after) + 1; value < std::max(before, after); ++value)
        SetMember(map, value);
      p += 2;
    }
  }
  if (*p == ']') ++p;
  if (negated) {
    for (std::size_t i = 0; i < kClassMapSize; ++i) map[i] = static_cast<unsigned char>(~map[i]);
  }
}

// Passes every thread on through the steps that hand it to the next step without consuming
// (`passing`), as far as such steps follow each other. Adding `passing` carries each run of
// passing steps that holds a thread up to the first step behind the run.
template <class Bits>
Bits Settle(Bits live, Bits passing) {
  return live | (((live & passing) + passing) ^ passing);
}

}  // namespace

TRegexp::TRegexp(const char* pattern)
    : program_(new (std::nothrow) unsigned char[PatternBufferSize]()), status_(RegexpOk) {
  CompilePattern(pattern);
  if (searchable_) Decode();
}

TRegexp::TRegexp(const TRegexp& other) : program_(nullptr), status_(RegexpOk) {
  *this = other;
}

TRegexp& TRegexp::operator=(const TRegexp& other) {
  if (this == &other) return *this;
  if (other.program_ != nullptr && program_ == nullptr)
    program_ = new (std::nothrow) unsigned char[PatternBufferSize]();
  if (other.program_ == nullptr || program_ == nullptr) {
    delete[] program_;
    program_ = nullptr;
    status_ = other.program_ == nullptr ? other.status_ : RegexpNoBuffer;
    searchable_ = false;
    return *this;
  }
  std::memcpy(program_, other.program_, PatternBufferSize);
  status_ = other.status_;
  searchable_ = other.searchable_;
  anchored_ = other.anchored_;
  stepCount_ = other.stepCount_;
  canStart_ = other.canStart_;
  canStartCount_ = other.canStartCount_;
  onlyStart_ = other.onlyStart_;
  requiredSize_ = other.requiredSize_;
  required_ = other.required_;
  accepts_ = other.accepts_;
  consumes_ = other.consumes_;
  stars_ = other.stars_;
  optionals_ = other.optionals_;
  endLines_ = other.endLines_;
  startLines_ = other.startLines_;
  endBit_ = other.endBit_;
  return *this;
}

TRegexp::~TRegexp() {
  delete[] program_;
}

RegexpStatus TRegexp::TakeStatus() {
  return std::exchange(status_, RegexpOk);
}

void TRegexp::CompilePattern(const char* text) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text != nullptr ? text : "");
  if (*p == 0 || *p == kNewline || *p == '*' || *p == '+' || *p == '?') {
    status_ = RegexpIllegal;
    return;
  }
  if (program_ == nullptr) {
    status_ = RegexpNoBuffer;
    return;
  }
  unsigned char* const out = program_;
  std::size_t w = 0;     // next free byte
  std::size_t last = 0;  // where the token of the previous pattern character begins
  while (*p != 0 && *p != kNewline) {
    if (w + 1 >= PatternBufferSize) {  // no room for one more token byte and the end mark
      status_ = RegexpTooLong;
      return;
    }
    switch (*p) {
      case '.':
        last = w;
        out[w++] = TokAny;
        ++p;
        break;
      case '^':
        last = w;
        out[w] = w == 0 ? TokStartLine : '^';
        ++w;
        ++p;
        break;
      case '$':
        last = w;
        out[w++] = (p[1] == 0 || p[1] == kNewline) ? TokEndLine : '$';
        ++p;
        break;
      case '[':
        if (w + 1 + kClassMapSize + 1 > PatternBufferSize) {
          status_ = RegexpTooLong;
          return;
        }
        last = w;
        out[w] = TokClass;
        CompileClass(p, out + w + 1);
        w += 1 + kClassMapSize;
        break;
      case '*':
      case '+':
      case '?':
        // The byte at `last` is never a real end anchor here, since "$" is one only as the
        // last character; TokQuote (the same code) introduces a character, which may repeat.
        if (IsRepetition(out[last]) || out[last] == TokStartLine) {
          status_ = RegexpIllegal;
          return;
        }
        std::memmove(out + last + 1, out + last, w - last);
        out[last] = *p == '*' ? TokStar : *p == '+' ? TokPlus : TokOptional;
        ++w;
        ++p;
        break;
      default: {
        const auto value = static_cast<unsigned char>(ReadEscape(p));
        if (IsTokenCode(value)) {
          if (w + 3 > PatternBufferSize) {
            status_ = RegexpTooLong;
            return;
          }
          last = w;
          out[w++] = TokQuote;
          out[w++] = value;
        } else {
          last = w;
          out[w++] = value;
        }
        break;
      }
    }
  }
  out[w] = TokEnd;
  status_ = RegexpOk;
  searchable_ = true;
}

void TRegexp::Decode() {
  const unsigned char* const code = program_;
  int count = 0;
  // Marks the bytes that the operand at `at` accepts for step `step` and answers its size.
  auto operand = [&](std::size_t at, int step) -> std::size_t {
    const StepBits bit = StepBits{1} << step;
    std::size_t size = 1;
    for (int byte = 1; byte < 256; ++byte) {  // lines end at their first 0 byte
      bool accepted;
      switch (code[at]) {
        case TokAny:
          accepted = byte != kNewline;
          break;
        case TokClass:
          accepted = IsMember(code + at + 1, static_cast<unsigned char>(byte));
          size = 1 + kClassMapSize;
          break;
        case TokQuote:
          accepted = byte == code[at + 1];
          size = 2;
          break;
        default:
          accepted = byte == code[at];
          break;
      }
      if (accepted) accepts_[byte] |= bit;
    }
    return size;
  };
  std::size_t at = 0;
  while (code[at] != TokEnd) {
    const StepBits bit = StepBits{1} << count;
    const unsigned char token = code[at];
    if (token == TokStartLine) {
      startLines_ |= bit;
      ++at;
    } else if (token == TokEndLine && code[at + 1] == TokEnd) {
      endLines_ |= bit;
      ++at;
    } else if (token == TokPlus) {
      operand(at + 1, count);
      consumes_ |= bit;
      stars_ |= bit << 1;
      at += 1 + operand(at + 1, count + 1);
      ++count;
    } else if (token == TokStar || token == TokOptional) {
      (token == TokStar ? stars_ : optionals_) |= bit;
      if (token == TokOptional) consumes_ |= bit;
      at += 1 + operand(at + 1, count);
    } else {
      consumes_ |= bit;
      at += operand(at, count);
    }
    ++count;
  }
  stepCount_ = static_cast<std::uint8_t>(count);
  endBit_ = StepBits{1} << count;
  anchored_ = code[0] == TokStartLine;

  // For each byte, whether an attempt begun at a position holding it can live on or match;
  // where none can, the search skips the position without starting anything.
  for (int byte = 1; byte < 256; ++byte) {
    const StepBits accepts = accepts_[byte];
    StepBits passing = stars_ | (optionals_ & ~accepts);
    if (byte == kNewline) passing |= endLines_;
    const StepBits live = Settle(StepBits{1}, passing);
    canStart_[byte] = (live & (endBit_ | ((consumes_ | stars_) & accepts))) != 0;
    if (canStart_[byte]) {
      ++canStartCount_;
      onlyStart_ = static_cast<unsigned char>(byte);
    }
  }

  const std::string required = RequiredLiteral(*this);
  requiredSize_ = static_cast<std::uint8_t>(required.size());
  std::copy(required.begin(), required.end(), required_.begin());
}

// A forward simulation of all match attempts at once. Threads that begin at the same position
// form a group, a set of steps; groups are kept in the order of their start. A thread that
// reaches a step already held by an earlier group is dropped, since from there on both fare
// alike and the earlier one is the answer. So each position costs a few operations per group.
template <bool kCount>
Position TRegexp::Search(std::string_view subject, Position start, std::size_t* visits) const {
  const auto* s = reinterpret_cast<const unsigned char*>(subject.data());
  const void* zero = std::memchr(s, 0, subject.size());
  const Position n = zero != nullptr ? static_cast<const unsigned char*>(zero) - s : subject.size();
  if (!searchable_ || start > n) return NoMatch;
  if (start == n) {
    // Only "$", "^" and "^$" match an empty rest of the line.
    const unsigned char* code = program_;
    if (code[0] == TokStartLine) ++code;
    const bool matches =
        (code[0] == TokEndLine && code[1] == TokEnd) || (code[0] == TokEnd && code != program_);
    return matches ? start : NoMatch;
  }
  if (stepCount_ == 0) return start;  // a program that is only the end mark matches anywhere
  const std::string_view rest(subject.data() + start, n - start);
  if (requiredSize_ > 0 &&
      rest.find(std::string_view(required_.data(), requiredSize_)) == rest.npos)
    return NoMatch;  // every match holds the required literal
  // Most programs have fewer than 64 steps and run on plain 64-bit words.
  return stepCount_ < 64 ? Simulate<kCount, std::uint64_t>(s, n, start, visits)
                         : Simulate<kCount, StepBits>(s, n, start, visits);
}

template <bool kCount, class Bits>
Position TRegexp::Simulate(const unsigned char* s, Position n, Position start,
                           std::size_t* visits) const {
  const auto consumes = static_cast<Bits>(consumes_);
  const auto stars = static_cast<Bits>(stars_);
  const auto optionals = static_cast<Bits>(optionals_);
  const auto endLines = static_cast<Bits>(endLines_);
  const auto startLines = static_cast<Bits>(startLines_);
  const auto endBit = static_cast<Bits>(endBit_);
  struct Group {
    Position from;  // where the threads of the group began
    Bits live;      // the steps they wait at
  };
  Group groups[PatternBufferSize + 1];
  int count = 0;
  Bits occupied = 0;  // the steps of all groups
  Position best = NoMatch;
  for (Position i = start;; ++i) {
    if (count == 1 && i > start && (anchored_ || (groups[0].live & 1))) {
      // The common long-lived case: one group, which already waits at the first step (or the
      // program is anchored), so that no new attempt can begin. It runs in registers until
      // that changes; the position where it changes is then settled below.
      const Position from = groups[0].from;
      Bits live = groups[0].live;
      for (; i < n && (anchored_ || (live & 1)); ++i) {
        if constexpr (kCount) ++*visits;
        const auto accepts = static_cast<Bits>(accepts_[s[i]]);
        Bits passing = stars | (optionals & ~accepts);
        if (s[i] == kNewline) passing |= endLines;
        live = Settle(live, passing);
        if (live & endBit) return from;  // no group began earlier
        live = ((live & consumes & accepts) << 1) | (live & stars & accepts);
        if (live == 0) break;
      }
      if (live == 0) {
        count = 0;
        occupied = 0;
        continue;  // the attempt died at i; the next position may begin a new one
      }
      groups[0].live = occupied = live;
    }
    if (best == NoMatch && i < n && (!anchored_ || i == start)) {
      if (count == 0 && !anchored_) {
        if (canStartCount_ == 1) {
          const void* next = std::memchr(s + i, onlyStart_, n - i);
          if (next == nullptr) break;
          i = static_cast<const unsigned char*>(next) - s;
        } else {
          while (i < n && !canStart_[s[i]]) ++i;
          if (i == n) break;
        }
      }
      // A new attempt is no use where an earlier one waits at the first step.
      if (!(occupied & 1)) groups[count++] = {i, Bits{1}};
    } else if (count == 0) {
      break;
    }
    const Bits accepts = i < n ? static_cast<Bits>(accepts_[s[i]]) : 0;
    Bits passing = stars | (optionals & ~accepts);
    if (i == n || s[i] == kNewline) passing |= endLines;
    if (i == start) passing |= startLines;
    Bits held = 0;      // steps held here by earlier groups
    Bits heldNext = 0;  // the same at the next position
    int kept = 0;
    for (int g = 0; g < count && groups[g].from < best; ++g) {
      Bits live = groups[g].live & ~held;
      if (live == 0) continue;
      if constexpr (kCount) ++*visits;
      live = Settle(live, passing) & ~held;
      held |= live;
      if (live & endBit) {
        best = groups[g].from;  // every later group began later
        break;
      }
      const Bits next = (((live & consumes & accepts) << 1) | (live & stars & accepts)) & ~heldNext;
      heldNext |= next;
      if (next != 0) groups[kept++] = {groups[g].from, next};
    }
    count = kept;
    occupied = heldNext;
    if (i == n) break;
  }
  return best;
}

Position TRegexp::FindIn(std::string_view subject, Position start) const {
  return Search<false>(subject, start, nullptr);
}

Position TRegexp::FindInCounted(std::string_view subject, Position start,
                                std::size_t& visits) const {
  return Search<true>(subject, start, &visits);
}

}  // namespace trovix
