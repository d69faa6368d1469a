// The window of positions every match holds, as read off compiled patterns.
#include <gtest/gtest.h>

#include <string>

#include "regexp/RequiredWindow.h"
#include "regexp/TRegexp.h"

namespace trovix {
namespace {

// A window as text: a single byte as itself, a position that takes any byte but a line feed
// as ".", other sets as {n} with their size; the literal between < and >.
std::string Render(const RequiredWindow& window) {
  std::string out;
  for (std::size_t i = 0; i < window.sets.size(); ++i) {
    if (window.literalSize != 0 && i == window.literalBegin) out += '<';
    const ByteSet& set = window.sets[i];
    if (set.Count() == 1) {
      for (unsigned c = 0; c < 256; ++c) {
        if (set.Has(static_cast<unsigned char>(c))) out += static_cast<char>(c);
      }
    } else if (set.Count() == 254 && !set.Has('\n')) {
      out += '.';
    } else {
      out += '{' + std::to_string(set.Count()) + '}';
    }
    if (window.literalSize != 0 && i + 1 == window.literalBegin + window.literalSize) out += '>';
  }
  return out;
}

TEST(RequiredWindow, HoldsThePositionsEveryMatchPassesInOrder) {
  struct Case {
    const char* pattern;
    std::string window;
  };
  const Case cases[] = {
      {"abc", "<abc>"},
      {"^abc$", "<abc>"},
      {"a.bc", "a.<bc>"},
      {"ab*cd", "<cd>"},
      {"ab?cd", "<cd>"},
      {"ab+", "<ab>"},
      {"a+bc", "<abc>"},
      {"[0-9]+x[0-9]+", "{20}<x>{20}"},  // a class also holds the codes 128 above its members
      {"x[0-9]+y", "<x>{20}"},
      {"s[t ]at", "s{4}<at>"},
      {".*", ""},
      {"[ab]", ""},
      {"\\xDEz", "<\xDEz>"},  // a quoted token code is a literal
      {"ab\\0cde", "<ab>"},   // a 0 byte ends the program
      {"a\\x*bc", "<bc>"},
      {"[]a]", "{0}<a]>"},  // an empty class, then a literal
  };
  for (const Case& c : cases) {
    TRegexp regexp(c.pattern);
    ASSERT_EQ(regexp.TakeStatus(), RegexpOk) << c.pattern;
    EXPECT_EQ(Render(FindRequiredWindow(regexp.Program())), c.window) << c.pattern;
  }
  EXPECT_EQ(Render(FindRequiredWindow(nullptr)), "");
}

}  // namespace
}  // namespace trovix
