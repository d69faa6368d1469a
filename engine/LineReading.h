// How the content scan reads a raw byte of a line: NUL and line feed as a space and, when
// folding, the capitals A to Z as small letters. The scan builds the matcher's text with
// this table and the literal prefilter looks for its literal under it, so the two cannot
// read a line differently.
#pragma once

#include <array>

#include "platform/dos/AsciiCase.h"

namespace trovix {

using LineReadingTable = std::array<unsigned char, 256>;

constexpr LineReadingTable MakeLineReading(bool fold) {
  LineReadingTable table{};
  for (unsigned c = 0; c < 256; ++c) {
    table[c] = static_cast<unsigned char>(fold ? LowerAscii(char(c)) : char(c));
  }
  table[0] = ' ';
  table['\n'] = ' ';
  return table;
}

inline constexpr LineReadingTable kPlainReading = MakeLineReading(false);
inline constexpr LineReadingTable kFoldedReading = MakeLineReading(true);

constexpr const LineReadingTable& LineReading(bool fold) {
  return fold ? kFoldedReading : kPlainReading;
}

}  // namespace trovix
