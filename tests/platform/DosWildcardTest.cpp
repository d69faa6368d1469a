// DOS wildcard matching of names against file patterns, 8.3 and long names alike.
#include <gtest/gtest.h>

#include "platform/dos/DosWildcard.h"

namespace trovix {
namespace {

struct WildcardCase {
  const char* pattern;
  const char* name;
  bool matches;
};

TEST(DosWildcard, MatchesAsDosFindFirstDoes) {
  const WildcardCase cases[] = {
      {"*.*", "README", true},
      {"*.*", "AUTOEXEC.BAT", true},
      {"*.*", ".", true},
      {"*.*", "..", true},
      {"*.*", ".profile", true},
      {"*", "README", true},
      {"*", "NOTES.", true},
      {"*", "NOTES.TXT", false},
      {"FILE?.TXT", "FILE.TXT", true},
      {"FILE?.TXT", "file1.txt", true},
      {"FILE?.TXT", "FILE12.TXT", false},
      {"A*B.TXT", "ACC.TXT", true},  // what follows "*" in a part is never looked at
      {"A*B.TXT", "AB.TXT", true},
      {"A*B.TXT", "ACC.DOC", false},
      {"*.H", "stdio.h", true},
      {"*.H", ".H", true},
      {"*.H", "stdio.hpp", false},
      {"*.H", "stdio", false},
      {"???", "A", true},
      {"???", "ABC", true},
      {"???", "ABCD", false},
      {"???", "A.B", false},
      {"AUTOEXEC.BAT", "autoexec.bat", true},
      {"AUTOEXEC.BAT", "AUTOEXEC.BAK", false},
      {"AUTOEXEC.BAT", "AUTOEXEC", false},
      // Long names split at their last dot.
      {"*.H", "very.long.name.h", true},
      {"*.TXT", "notes.txt.bak", false},
      {"NOTES.*", "notes.txt.bak", false},
      {"NOTES.TXT.*", "notes.txt.bak", true},
      {"*.GZ", "archive.tar.gz", true},
      // Only ASCII letters ignore case; other bytes match themselves.
      {"\xE9T\xE9.TXT", "\xE9t\xE9.txt", true},
      {"\xC9T\xC9.TXT", "\xE9t\xE9.txt", false},
      {"a b.txt", "A B.TXT", true},
  };
  for (const WildcardCase& c : cases) {
    EXPECT_EQ(MatchesDosPattern(c.pattern, c.name), c.matches)
        << "pattern \"" << c.pattern << "\" name \"" << c.name << "\"";
  }
}

}  // namespace
}  // namespace trovix
