// Finds, in a block of raw file bytes, the places where a literal that every match holds can
// stand in a scanned line, so that the content scan hands only those lines to the matcher.
#pragma once

#include <array>
#include <cstddef>
#include <vector>

#include "LineReading.h"
#include "regexp/RequiredWindow.h"

namespace trovix {

// Lines reach the matcher read through LineReading (NUL and line feed as a space, capitals
// lowered when folding). The finder looks for the window's literal in the raw bytes under
// that same table, and checks the window's other positions around it, so it misses no line
// in which the window stands.
class LiteralFinder {
 public:
  static constexpr std::size_t kMaxLiteral = 128;

  // Prepares the search for `window` in lines read with folding on or off. A window without a
  // literal, or whose literal is only spaces, gives an inactive finder: every line must then
  // go to the matcher.
  void Reset(const RequiredWindow& window, bool fold);

  bool Active() const { return active_; }
  std::size_t size() const { return size_; }  // of the literal

  // The first position x in [from, end - size()] at which the bytes, read as a line reads
  // them, equal the literal and the window's other positions around it accept theirs (those
  // outside [begin, end) are not looked at); `end` when there is none. Only for an active
  // finder.
  const char* Find(const char* begin, const char* from, const char* end) const;

 private:
  // A window position other than the literal's, at `offset` from the literal's start.
  struct Context {
    std::ptrdiff_t offset;
    std::array<bool, 256> accepts;  // by raw byte
  };

  bool Matches(const unsigned char* begin, const unsigned char* at, const unsigned char* end) const;
  const char* FindScalar(const char* begin, const char* from, const char* end) const;

  bool active_ = false;
  bool never_ = false;  // some byte of the literal can never appear in a line
  std::size_t size_ = 0;
  // The two rarest bytes of the literal that have a plain preimage: raw c stands there when
  // (c | mask) == target. first_ == second_ when only one such byte exists.
  std::size_t first_ = 0, second_ = 0;
  unsigned char target1_ = 0, mask1_ = 0, target2_ = 0, mask2_ = 0;
  std::array<unsigned char, kMaxLiteral> literal_{};
  const LineReadingTable* read_ = &kPlainReading;  // raw byte -> the byte a line shows
  std::vector<Context> context_;
};

// The last line feed in [begin, end), or nullptr.
const char* FindLastLineFeed(const char* begin, const char* end);

}  // namespace trovix
