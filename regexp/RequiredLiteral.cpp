// Reads the compiled program for runs of plain literals that every match must contain.
#include "RequiredLiteral.h"

namespace trovix {

std::string RequiredLiteral(const TRegexp& regexp) {
  const unsigned char* code = regexp.Program();
  if (code == nullptr) return {};
  // Bytes past the buffer read as the end mark, so a program cut short stays harmless.
  auto byte = [code](std::size_t at) -> unsigned char {
    return at < PatternBufferSize ? code[at] : TokEnd;
  };
  std::string best;
  std::string run;  // the literals read since the last token that breaks contiguity
  auto close = [&] {
    if (run.size() > best.size()) best = run;
    run.clear();
  };
  // Answers the literal an operand stands for (-1 when it is not a single literal) and adds
  // its size in bytes to `at`.
  auto operand = [&](std::size_t& at) -> int {
    const unsigned char token = byte(at);
    if (token == TokAny) {
      at += 1;
      return -1;
    }
    if (token == TokClass) {
      at += 1 + kClassMapSize;
      return -1;
    }
    if (token == TokQuote && byte(at + 1) != TokEnd) {
      at += 2;
      return byte(at - 1);
    }
    at += 1;
    return token;
  };
  std::size_t at = 0;
  while (byte(at) != TokEnd) {
    const unsigned char token = byte(at);
    if (token == TokStartLine || (token == TokEndLine && byte(at + 1) == TokEnd)) {
      ++at;  // anchors consume nothing
    } else if (token == TokStar || token == TokOptional) {
      ++at;
      operand(at);
      close();
    } else if (token == TokPlus) {
      ++at;
      const int literal = operand(at);
      if (literal <= 0) {
        close();
      } else {
        // The first copy ends the run in front; the last copy begins the run behind.
        run.push_back(static_cast<char>(literal));
        close();
        run.push_back(static_cast<char>(literal));
      }
    } else {
      const int literal = operand(at);
      if (literal < 0) {
        close();
      } else {
        run.push_back(static_cast<char>(literal));
      }
    }
  }
  close();
  return best;
}

}  // namespace trovix
