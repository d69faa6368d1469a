// Compiles a search text into the 128-byte token program and finds the leftmost match of it
// in a line, by a one-pass simulation whose work is bounded by program size times line length.
#include "TRegexp.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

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

// The live threads of the matcher at one subject position: for each program step, whether a
// thread waits there and the earliest match start among the threads that do.
class Threads {
 public:
  void Clear() { live_[0] = live_[1] = 0; }
  bool Empty() const { return (live_[0] | live_[1]) == 0; }
  void Add(int step, Position from) {
    std::uint64_t& word = live_[step >> 6];
    const std::uint64_t bit = std::uint64_t{1} << (step & 63);
    if (word & bit) {
      from_[step] = std::min(from_[step], from);
    } else {
      word |= bit;
      from_[step] = from;
    }
  }
  Position From(int step) const { return from_[step]; }
  // The first live step at or after `step`, or -1.
  int NextFrom(int step) const {
    for (int w = step >> 6; w < 2; ++w) {
      std::uint64_t word = live_[w];
      if (w == (step >> 6)) word &= ~std::uint64_t{0} << (step & 63);
      if (word != 0) return w * 64 + __builtin_ctzll(word);
    }
    return -1;
  }

 private:
  std::uint64_t live_[2];
  Position from_[PatternBufferSize];
};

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
  steps_ = other.steps_;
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
  auto accept = [](Step& step, unsigned char byte) {
    step.accepts[byte >> 6] |= std::uint64_t{1} << (byte & 63);
  };
  // Fills the accepted bytes of the operand at `at` and answers its size in bytes.
  auto operand = [&](std::size_t at, Step& step) -> std::size_t {
    step.accepts = {};
    switch (code[at]) {
      case TokAny:
        for (int byte = 0; byte < 256; ++byte)
          if (byte != kNewline) accept(step, static_cast<unsigned char>(byte));
        return 1;
      case TokClass:
        for (int byte = 0; byte < 256; ++byte)
          if (IsMember(code + at + 1, static_cast<unsigned char>(byte)))
            accept(step, static_cast<unsigned char>(byte));
        return 1 + kClassMapSize;
      case TokQuote:
        accept(step, code[at + 1]);
        return 2;
      default:  // a literal; a 0 behind a repetition never matches, since lines end at 0
        if (code[at] != 0) accept(step, code[at]);
        return 1;
    }
  };
  std::size_t at = 0;
  int count = 0;
  while (code[at] != TokEnd) {
    Step& step = steps_[count++];
    const unsigned char token = code[at];
    if (token == TokStartLine) {
      step.kind = StepKind::StartLine;
      ++at;
    } else if (token == TokEndLine && code[at + 1] == TokEnd) {
      step.kind = StepKind::EndLine;
      ++at;
    } else if (IsRepetition(token)) {
      const std::size_t size = operand(at + 1, step);
      if (token == TokPlus) {
        step.kind = StepKind::Consume;
        steps_[count] = step;
        steps_[count++].kind = StepKind::Star;
      } else {
        step.kind = token == TokStar ? StepKind::Star : StepKind::Optional;
      }
      at += 1 + size;
    } else {
      step.kind = StepKind::Consume;
      at += operand(at, step);
    }
  }
  stepCount_ = static_cast<std::uint8_t>(count);
  anchored_ = code[0] == TokStartLine;

  // For each byte, whether an attempt begun at a position holding it can live on or match;
  // where none can, the search skips the position without starting anything.
  for (int byte = 0; byte < 256; ++byte) {
    bool reached[PatternBufferSize + 1] = {true};
    bool lives = false;
    for (int k = 0; k < count && !lives; ++k) {
      if (!reached[k]) continue;
      const Step& step = steps_[k];
      const bool takes = (step.accepts[byte >> 6] >> (byte & 63)) & 1;
      switch (step.kind) {
        case StepKind::Consume:
          lives = takes;
          break;
        case StepKind::Star:
          lives = takes;
          reached[k + 1] = true;
          break;
        case StepKind::Optional:
          if (takes) lives = true;
          reached[k + 1] = true;
          break;
        case StepKind::EndLine:
          if (byte == kNewline) reached[k + 1] = true;
          break;
        case StepKind::StartLine:
          break;
      }
    }
    canStart_[byte] = lives || reached[count];
  }
}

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

  const int end = stepCount_;
  if (end == 0) return start;  // a program that is only the end mark matches anywhere
  Position best = NoMatch;
  Threads buffers[2];
  Threads* now = &buffers[0];
  Threads* then = &buffers[1];
  now->Clear();
  for (Position i = start;; ++i) {
    if (best == NoMatch && i < n && (!anchored_ || i == start)) {
      if (now->Empty() && !anchored_) {
        while (i < n && !canStart_[s[i]]) ++i;
        if (i == n) break;
      }
      now->Add(0, i);
    } else if (now->Empty()) {
      break;
    }
    const unsigned byte = i < n ? s[i] : 0;
    then->Clear();
    // Steps only ever hand a thread on to a later step at the same position, so one sweep in
    // step order settles the position.
    for (int k = now->NextFrom(0); k >= 0; k = now->NextFrom(k + 1)) {
      const Position from = now->From(k);
      if (from >= best) continue;
      if constexpr (kCount) ++*visits;
      const Step& step = steps_[k];
      const bool takes = i < n && ((step.accepts[byte >> 6] >> (byte & 63)) & 1);
      auto pass = [&](Threads* to, int target) {
        if (target == end) {
          best = std::min(best, from);
        } else {
          to->Add(target, from);
        }
      };
      switch (step.kind) {
        case StepKind::Consume:
          if (takes) pass(then, k + 1);
          break;
        case StepKind::Star:
          pass(now, k + 1);
          if (takes) then->Add(k, from);
          break;
        case StepKind::Optional:
          pass(takes ? then : now, k + 1);
          break;
        case StepKind::EndLine:
          if (i == n || byte == kNewline) pass(now, k + 1);
          break;
        case StepKind::StartLine:
          if (i == start) pass(now, k + 1);
          break;
      }
    }
    if (i == n) break;
    std::swap(now, then);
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
