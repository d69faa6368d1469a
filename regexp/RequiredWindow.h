// What every match of a compiled search text must hold contiguously: a run of byte positions,
// each with the set of bytes it accepts, read off the program so that the matcher and the
// content scan can reject lines without running the match on them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace trovix {

// A set of byte values.
struct ByteSet {
  std::array<std::uint64_t, 4> bits{};

  bool Has(unsigned char c) const { return (bits[c >> 6] >> (c & 63)) & 1; }
  void Add(unsigned char c) { bits[c >> 6] |= std::uint64_t{1} << (c & 63); }
  int Count() const;
  // The smallest member; the member of a set that holds one.
  unsigned char Only() const;
};

struct RequiredWindow {
  // Consecutive positions of every match: the byte at position i of some occurrence lies
  // in sets[i].
  std::vector<ByteSet> sets;
  // The longest run of positions with a single byte each: the literal the scan looks for.
  std::size_t literalBegin = 0;
  std::size_t literalSize = 0;
};

// For a program that compiled (or nullptr): the window whose literal is longest, the first
// such; an empty window when no position is required.
RequiredWindow FindRequiredWindow(const unsigned char* program);

}  // namespace trovix
