// The backtracking matcher: MatchAt takes the tokens in order, repetitions are greedy and give
// characters back longest first, and "?" keeps what it took.
#include "ReferenceRegexp.h"

namespace trovix::testing {
namespace {

// Decides whether a compiled program matches at one position of a subject, by walking the tokens
// and trying again with shorter repetitions when the rest fails. ReferenceFindIn builds one
// matcher per search and calls MatchAt at each start in turn, so the first success is the leftmost
// match. All attempts draw on one budget of token tests. Once it is spent every test fails, so
// GaveUp must be asked before a result is believed.
class Reference {
 public:
  Reference(const unsigned char* program, std::string_view subject, Position start,
            std::size_t stepCap)
      : code_(program), subject_(subject), start_(start), stepsLeft_(stepCap) {
    // The subject ends at its first null character, if it has one.
    end_ = 0;
    while (end_ < subject.size() && subject[end_] != 0) ++end_;
  }

  Position End() const { return end_; }
  bool GaveUp() const { return gaveUp_; }

  bool MatchAt(std::size_t pc, Position i) {
    for (;;) {
      const unsigned char token = code_[pc];
      if (token == TokEnd) return true;
      if (token == TokOptional) {
        std::size_t consumed = 0;
        if (MatchToken(pc + 1, i, consumed)) i += consumed;
        pc = After(pc + 1);
      } else if (token == TokStar || token == TokPlus) {
        std::size_t consumed = 0;
        if (token == TokPlus) {
          if (!MatchToken(pc + 1, i, consumed)) return false;
          i += consumed;
        }
        const Position least = i;
        while (i != end_ && MatchToken(pc + 1, i, consumed)) i += consumed;
        pc = After(pc + 1);
        // A repetition at the end of the program needs no trying back: whatever it took is a
        // match.
        if (code_[pc] == TokEnd) return true;
        // Each repeated character token takes one character, so stepping back by one undoes one
        // repetition. The comparison with least comes before the decrement, so k stays in range
        // even when least is 0.
        for (Position k = i;; --k) {
          if (MatchAt(pc, k)) return true;
          if (k == least) return false;
        }
      } else {
        std::size_t consumed = 0;
        if (!MatchToken(pc, i, consumed)) return false;
        i += consumed;
        pc = After(pc);
      }
    }
  }

 private:
  bool IsEndAnchor(std::size_t pc) const {
    return code_[pc] == TokEndLine && code_[pc + 1] == TokEnd;
  }

  // The index of the token behind the one at `pc`.
  std::size_t After(std::size_t pc) const {
    // The token and its 16-byte set, one bit for each of 128 characters.
    if (code_[pc] == TokClass) return pc + 17;
    if (code_[pc] == TokQuote && !IsEndAnchor(pc)) return pc + 2;
    return pc + 1;
  }

  bool MatchToken(std::size_t pc, Position i, std::size_t& consumed) {
    consumed = 0;
    if (stepsLeft_ == 0) {
      gaveUp_ = true;
      return false;
    }
    --stepsLeft_;
    const unsigned char token = code_[pc];
    // Comes before the test for the end, where this anchor must still succeed. It consumes
    // nothing.
    if (IsEndAnchor(pc)) return i == end_ || subject_[i] == '\n';
    if (token == TokStartLine) return i == start_;
    if (i == end_) return false;
    const auto c = static_cast<unsigned char>(subject_[i]);
    bool ok;
    if (token == TokAny) {
      ok = c != '\n';
    } else if (token == TokClass) {
      // For 'A', 65, this reads bit 1 of set byte 8. Characters from 128 up share the bit of the
      // one 128 below.
      ok = (code_[pc + 1 + (c % 128) / 8] >> (c % 8)) & 1;
    } else if (token == TokQuote) {
      ok = c == code_[pc + 1];
    } else {
      ok = c == token;
    }
    if (ok) consumed = 1;
    return ok;
  }

  const unsigned char* code_;
  std::string_view subject_;
  Position start_;
  Position end_;
  std::size_t stepsLeft_;
  bool gaveUp_ = false;
};

}  // namespace

ReferenceAnswer ReferenceFindIn(const unsigned char* program, std::string_view subject,
                                Position start, std::size_t stepCap) {
  if (program == nullptr) return {true, NoMatch};
  Reference reference(program, subject, start, stepCap);
  const Position end = reference.End();
  if (start >= end) {
    // At the very end only a program made of the anchors alone matches.
    if (start > end) return {true, NoMatch};
    const bool dollar = program[0] == TokEndLine && program[1] == TokEnd;
    const bool caret = program[0] == TokStartLine && program[1] == TokEnd;
    const bool caretDollar =
        program[0] == TokStartLine && program[1] == TokEndLine && program[2] == TokEnd;
    return {true, (dollar || caret || caretDollar) ? start : NoMatch};
  }
  for (Position i = start; i < end; ++i) {
    const bool matched = reference.MatchAt(0, i);
    if (reference.GaveUp()) return {false, NoMatch};  // a capped test may have passed wrongly
    if (matched) return {true, i};
  }
  return {true, NoMatch};
}

}  // namespace trovix::testing
