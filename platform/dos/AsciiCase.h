// ASCII case folding, the only folding the program does: the letters a to z and A to Z
// change, no other byte does.
#pragma once

#include <string>
#include <string_view>

namespace trovix {

constexpr char UpperAscii(char c) noexcept {
  return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c;
}

constexpr char LowerAscii(char c) noexcept {
  return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

constexpr bool EqualIgnoringAsciiCase(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (UpperAscii(a[i]) != UpperAscii(b[i])) return false;
  }
  return true;
}

// The first position of `needle` in `text` ignoring ASCII case, or npos; 0 for an empty
// needle.
constexpr std::size_t FindIgnoringAsciiCase(std::string_view text,
                                            std::string_view needle) noexcept {
  for (std::size_t i = 0; i + needle.size() <= text.size(); ++i) {
    if (EqualIgnoringAsciiCase(text.substr(i, needle.size()), needle)) return i;
  }
  return std::string_view::npos;
}

// Appends `text` to `out` with the small letters raised to capitals.
inline void AppendUpper(std::string& out, std::string_view text) {
  const std::size_t start = out.size();
  out.append(text);
  for (std::size_t i = start; i < out.size(); ++i) out[i] = UpperAscii(out[i]);
}

inline std::string ToUpperAscii(std::string_view text) {
  std::string out;
  AppendUpper(out, text);
  return out;
}

inline void LowerInPlace(std::string& text) noexcept {
  for (char& c : text) c = LowerAscii(c);
}

}  // namespace trovix
