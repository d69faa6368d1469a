// The delivery order of a directory's entries.
#include "platform/dos/EntryOrder.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "platform/dos/AsciiCase.h"

namespace trovix {

bool DeliveredBefore(std::string_view a, std::string_view b) noexcept {
  const std::size_t n = std::min(a.size(), b.size());
  std::size_t i = 0;
  // Names sorted together share long prefixes: equal bytes are passed eight at a time.
  for (std::uint64_t x, y; i + 8 <= n; i += 8) {
    std::memcpy(&x, a.data() + i, 8);
    std::memcpy(&y, b.data() + i, 8);
    if (x != y) break;
  }
  for (; i < n; ++i) {
    const auto x = static_cast<unsigned char>(UpperAscii(a[i]));
    const auto y = static_cast<unsigned char>(UpperAscii(b[i]));
    if (x != y) return x < y;
  }
  if (a.size() != b.size()) return a.size() < b.size();
  return std::memcmp(a.data(), b.data(), n) < 0;
}

}  // namespace trovix
