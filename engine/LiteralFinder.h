// Finds, in a block of raw file bytes, the places where a literal that every match holds can
// stand in a scanned line, so that the content scan hands only those lines to the matcher.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace trovix {

// Lines reach the matcher with every NUL and line feed read as a space and, when folding,
// the capitals A to Z lowered. The finder looks for the literal in the raw bytes under that
// same reading, so it misses no line in which the literal stands.
class LiteralFinder {
 public:
  static constexpr std::size_t kMaxLiteral = 128;

  // `literal` is searched in lines read with folding on or off. A literal of only spaces
  // (or none) gives an inactive finder: every line must then go to the matcher.
  void Reset(std::string_view literal, bool fold);

  bool Active() const { return active_; }
  std::size_t size() const { return size_; }

  // The first position x in [from, end - size()] at which the bytes, read as a line reads
  // them, equal the literal; `end` when there is none. Only for an active finder.
  const char* Find(const char* from, const char* end) const;

 private:
  bool Matches(const unsigned char* at) const;
  const char* FindScalar(const char* from, const char* end) const;

  bool active_ = false;
  bool never_ = false;  // some byte of the literal can never appear in a line
  std::size_t size_ = 0;
  // The two rarest bytes of the literal that have a plain preimage: raw c stands there when
  // (c | mask) == target. first_ == second_ when only one such byte exists.
  std::size_t first_ = 0, second_ = 0;
  unsigned char target1_ = 0, mask1_ = 0, target2_ = 0, mask2_ = 0;
  std::array<unsigned char, kMaxLiteral> literal_{};
  std::array<unsigned char, 256> read_{};  // raw byte -> the byte a line shows
};

// The last line feed in [begin, end), or nullptr.
const char* FindLastLineFeed(const char* begin, const char* end);

}  // namespace trovix
