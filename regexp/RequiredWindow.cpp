// Reads the token program: a token without repetition, and the first and last copies of a
// "+" operand, are positions every match passes in order; "*", "?" and the anchors break
// the contiguity between them.
#include "regexp/RequiredWindow.h"

#include <bit>

#include "regexp/TRegexp.h"

namespace trovix {

int ByteSet::Count() const {
  int n = 0;
  for (std::uint64_t word : bits) n += std::popcount(word);
  return n;
}

unsigned char ByteSet::Only() const {
  for (std::size_t w = 0; w < bits.size(); ++w) {
    if (bits[w] != 0) return static_cast<unsigned char>(w * 64 + std::countr_zero(bits[w]));
  }
  return 0;
}

namespace {

// The set of line bytes one operand accepts (a line never holds a 0 byte); `at` moves past
// the operand.
ByteSet Operand(const unsigned char* code, std::size_t& at) {
  auto byte = [code](std::size_t i) -> unsigned char {
    return i < PatternBufferSize ? code[i] : TokEnd;
  };
  ByteSet set;
  const unsigned char token = byte(at);
  if (token == TokAny) {
    for (unsigned c = 1; c < 256; ++c) {
      if (c != '\n') set.Add(static_cast<unsigned char>(c));
    }
    at += 1;
  } else if (token == TokClass) {
    for (unsigned c = 1; c < 256; ++c) {
      const unsigned char map = byte(at + 1 + (c % 128) / 8);
      if ((map >> (c % 8)) & 1) set.Add(static_cast<unsigned char>(c));
    }
    at += 1 + kClassMapSize;
  } else if (token == TokQuote && byte(at + 1) != TokEnd) {
    if (byte(at + 1) != 0) set.Add(byte(at + 1));
    at += 2;
  } else {
    if (token != 0) set.Add(token);
    at += 1;
  }
  return set;
}

// The longest run of single-byte positions in `sets`.
void PickLiteral(const std::vector<ByteSet>& sets, std::size_t& begin, std::size_t& size) {
  begin = size = 0;
  for (std::size_t i = 0; i < sets.size();) {
    if (sets[i].Count() != 1) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < sets.size() && sets[j].Count() == 1) ++j;
    if (j - i > size) begin = i, size = j - i;
    i = j;
  }
}

}  // namespace

RequiredWindow FindRequiredWindow(const unsigned char* code) {
  RequiredWindow best;
  if (code == nullptr) return best;
  RequiredWindow run;
  auto close = [&] {
    PickLiteral(run.sets, run.literalBegin, run.literalSize);
    if (run.literalSize > best.literalSize) best = run;
    run.sets.clear();
  };
  std::size_t at = 0;
  while (at < PatternBufferSize && code[at] != TokEnd) {
    const unsigned char token = code[at];
    const bool endAnchor =
        token == TokEndLine && (at + 1 >= PatternBufferSize || code[at + 1] == TokEnd);
    if (token == TokStartLine || endAnchor) {
      ++at;
      close();
    } else if (token == TokStar || token == TokOptional) {
      ++at;
      Operand(code, at);
      close();
    } else if (token == TokPlus) {
      ++at;
      const ByteSet set = Operand(code, at);
      run.sets.push_back(set);  // the first copy ends the run in front
      close();
      run.sets.push_back(set);  // the last copy begins the run behind
    } else {
      run.sets.push_back(Operand(code, at));
    }
  }
  close();
  return best;
}

}  // namespace trovix
