// The literal prefilter of the content scan: the two rarest bytes of the literal are looked
// for together, 32 file bytes at a time, and only where both stand is the whole literal read.
#include "LiteralFinder.h"

#include <algorithm>
#include <bit>
#include <cstdint>

#include "platform/dos/AsciiCase.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace trovix {
namespace {

// How common each byte value is in source text, documents and binaries together (255 the
// most common): measured over a mix of headers, shared data and libraries.
// clang-format off
constexpr std::uint8_t kCommonness[256] = {
    255, 229, 197, 170, 178, 164, 146, 145, 203, 202, 244, 128, 140, 135, 180, 224,
    189, 115, 137,  70, 125, 119,  81,  80, 160,  62,  73,  64,  98,  55,  65, 167,
    254, 113, 195, 187, 207, 144, 122, 161, 225, 221, 223, 109, 215, 204, 210, 226,
    217, 212, 198, 172, 171, 177, 168, 158, 175, 181, 192, 182, 190, 184, 186,  85,
    163, 232, 196, 220, 216, 234, 193, 183, 239, 228, 105, 162, 230, 199, 218, 213,
    211,  89, 214, 235, 227, 191, 166, 138, 176, 152, 112, 155, 165, 157,  87, 251,
    153, 246, 209, 243, 241, 253, 238, 219, 233, 248, 139, 206, 242, 231, 249, 247,
    237, 121, 245, 250, 252, 236, 201, 185, 200, 208, 136, 147, 142, 148, 126,  71,
    156, 102,  83, 179, 169, 174,  92,  78, 123, 222,  14, 205,  86, 188,  58,  46,
    131,  10,  23,  21,  56,  38,  20,  13,  74,   3,   1,   2,  37,  11,   4,   0,
    108,   8,  12,  32,  43,  18,   9,   5,  72,   7,  17,  15,  29,  24,   6,  28,
     96,  16,  19,  26,  54,  41, 106,  60, 120,  67,  91,  47,  69,  57, 107,  77,
    173, 151, 134, 150, 127, 111, 110, 141,  94,  95,  44,  33,  27,  31,  48,  35,
    149,  97, 100,  59,  25,  36,  40,  34,  93,  45,  39,  75,  22,  30,  49, 114,
    130,  66,  76,  61,  52,  50,  63,  84, 194, 159,  68, 118, 101,  82,  79, 129,
    116,  53,  90, 124,  42,  51, 117,  99, 132,  88, 103, 104, 143, 133, 154, 240,
};
// clang-format on

}  // namespace

void LiteralFinder::Reset(const RequiredWindow& window, bool fold) {
  read_ = &LineReading(fold);

  size_ = std::min(window.literalSize, kMaxLiteral);  // a prefix of the literal is required too
  never_ = false;
  active_ = false;
  int best = 1000, second = 1000;
  for (std::size_t i = 0; i < size_; ++i) {
    const ByteSet& set = window.sets[window.literalBegin + i];
    unsigned char b = 0;
    while (!set.Has(b)) ++b;
    literal_[i] = b;
    if (b == ' ') continue;  // a space stands for a space, a NUL or a line feed
    // Bytes that no raw byte reads as (a line feed, a NUL, a capital when folding).
    bool readable = false;
    for (unsigned c = 0; c < 256 && !readable; ++c) readable = (*read_)[c] == b;
    if (!readable) never_ = true;
    // A small letter stands, when folding, for itself and its capital.
    const auto capital = static_cast<unsigned char>(UpperAscii(char(b)));
    const bool pair = fold && capital != b;
    const int cost = pair ? std::max(kCommonness[b], kCommonness[capital]) + 1 : kCommonness[b];
    const unsigned char mask = pair ? 0x20 : 0;
    if (cost < best) {
      second = best;
      second_ = first_, target2_ = target1_, mask2_ = mask1_;
      best = cost;
      first_ = i, target1_ = b, mask1_ = mask;
    } else if (cost < second) {
      second = cost;
      second_ = i, target2_ = b, mask2_ = mask;
    }
    active_ = true;
  }
  if (active_ && second == 1000) second_ = first_, target2_ = target1_, mask2_ = mask1_;
  active_ = active_ || never_;

  // The other positions of the window, nearest first, those that accept every byte left out.
  context_.clear();
  if (!active_) return;
  const auto begin = static_cast<std::ptrdiff_t>(window.literalBegin);
  const auto end = static_cast<std::ptrdiff_t>(window.literalBegin + size_);
  const auto count = static_cast<std::ptrdiff_t>(window.sets.size());
  for (std::ptrdiff_t d = 1; begin - d >= 0 || end + d - 1 < count; ++d) {
    for (const std::ptrdiff_t i : {begin - d, end + d - 1}) {
      if (i < 0 || i >= count) continue;
      Context context{i - begin, {}};
      bool all = true;
      for (unsigned c = 0; c < 256; ++c) {
        context.accepts[c] = window.sets[i].Has((*read_)[c]);
        all = all && context.accepts[c];
      }
      if (!all) context_.push_back(context);
    }
  }
}

bool LiteralFinder::Matches(const unsigned char* begin, const unsigned char* at,
                            const unsigned char* end) const {
  for (std::size_t i = 0; i < size_; ++i) {
    if ((*read_)[at[i]] != literal_[i]) return false;
  }
  for (const Context& context : context_) {
    const std::ptrdiff_t before = at - begin, after = end - at;
    if (context.offset >= -before && context.offset < after &&
        !context.accepts[at[context.offset]]) {
      return false;
    }
  }
  return true;
}

const char* LiteralFinder::FindScalar(const char* begin, const char* from, const char* end) const {
  const auto* b = reinterpret_cast<const unsigned char*>(begin);
  const auto* e = reinterpret_cast<const unsigned char*>(end);
  const auto* p = reinterpret_cast<const unsigned char*>(from);
  const auto* last = e - size_;
  for (; p <= last; ++p) {
    if ((p[first_] | mask1_) == target1_ && (p[second_] | mask2_) == target2_ && Matches(b, p, e)) {
      return reinterpret_cast<const char*>(p);
    }
  }
  return end;
}

const char* LiteralFinder::Find(const char* begin, const char* from, const char* end) const {
  if (never_ || end - from < static_cast<std::ptrdiff_t>(size_)) return end;
#if defined(__SSE2__)
  const auto* b = reinterpret_cast<const unsigned char*>(begin);
  const auto* e = reinterpret_cast<const unsigned char*>(end);
  const auto* p = reinterpret_cast<const unsigned char*>(from);
  // Every start x with x + 31 <= last reads its 32 bytes at both offsets inside the block.
  const auto* last = reinterpret_cast<const unsigned char*>(end) - size_;
  const __m128i t1 = _mm_set1_epi8(static_cast<char>(target1_));
  const __m128i m1 = _mm_set1_epi8(static_cast<char>(mask1_));
  const __m128i t2 = _mm_set1_epi8(static_cast<char>(target2_));
  const __m128i m2 = _mm_set1_epi8(static_cast<char>(mask2_));
  auto hits = [&](const unsigned char* at) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + first_));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + second_));
    return _mm_and_si128(_mm_cmpeq_epi8(_mm_or_si128(a, m1), t1),
                         _mm_cmpeq_epi8(_mm_or_si128(b, m2), t2));
  };
  while (last - p >= 31) {
    const __m128i lo = hits(p);
    const __m128i hi = hits(p + 16);
    if (_mm_movemask_epi8(_mm_or_si128(lo, hi)) != 0) {
      std::uint32_t bits = static_cast<std::uint32_t>(_mm_movemask_epi8(lo)) |
                           static_cast<std::uint32_t>(_mm_movemask_epi8(hi)) << 16;
      while (bits != 0) {
        const unsigned char* at = p + std::countr_zero(bits);
        if (Matches(b, at, e)) return reinterpret_cast<const char*>(at);
        bits &= bits - 1;
      }
    }
    p += 32;
  }
  return FindScalar(begin, reinterpret_cast<const char*>(p), end);
#else
  return FindScalar(begin, from, end);
#endif
}

const char* FindLastLineFeed(const char* begin, const char* end) {
  const char* p = end;
#if defined(__SSE2__)
  const __m128i lf = _mm_set1_epi8('\n');
  while (p - begin >= 16) {
    p -= 16;
    const auto bits = static_cast<std::uint32_t>(_mm_movemask_epi8(
        _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), lf)));
    if (bits != 0) return p + (31 - std::countl_zero(bits));
  }
#endif
  while (p > begin) {
    if (*--p == '\n') return p;
  }
  return nullptr;
}

}  // namespace trovix
