// DOS wildcard matching; the rules are in the header.
#include "platform/dos/DosWildcard.h"

#include "platform/dos/AsciiCase.h"

namespace trovix {
namespace {

// Here i counts the name characters used so far. Traced with "FILE?": against "FILE" the "?" finds
// i already at 4 and takes nothing, so the part matches; against "FILE12" it stops with i at 5 of
// 6, so it does not.
bool PartMatches(std::string_view pattern, std::string_view name) noexcept {
  std::size_t i = 0;
  for (char p : pattern) {
    if (p == '*') return true;
    if (p == '?') {
      if (i < name.size()) ++i;
      continue;
    }
    if (i >= name.size() || UpperAscii(p) != UpperAscii(name[i])) return false;
    ++i;
  }
  return i == name.size();
}

struct Parts {
  std::string_view base;
  std::string_view extension;
};

Parts Split(std::string_view text) noexcept {
  const auto dot = text.rfind('.');
  // "README" and "README." split alike, into a base and an empty extension.
  if (dot == std::string_view::npos) return {text, {}};
  return {text.substr(0, dot), text.substr(dot + 1)};
}

}  // namespace

bool MatchesDosPattern(std::string_view pattern, std::string_view name) noexcept {
  const Parts p = Split(pattern);
  const Parts n = Split(name);
  return PartMatches(p.base, n.base) && PartMatches(p.extension, n.extension);
}

}  // namespace trovix
