// One table of trees, search paths and masks, with the names find-first and find-next must
// deliver in order, run against both the POSIX file services and the in-memory file system
// the engine tests use, so that the tests' file system cannot drift from the real one.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "FakeFileSystem.h"
#include "TempTree.h"
#include "platform/posix/PosixFileSystem.h"

namespace trovix {
namespace {

// One row of the table. Deliver flattens a whole search into one string, so comparing it with
// names checks the order, the dot entries and the kind of each entry at once. An empty names means
// the search must find nothing.
struct Case {
  const char* what;
  std::vector<std::string> tree;  // "A/" a directory, "A/x.txt" a file; parents come first
  const char* path;
  std::uint8_t mask;
  const char* names;  // delivered in order, each followed by "|", a directory's name by "/|"
};

// Names sort as if in capitals, with ties broken by byte value: "A" comes before "a", and "[y" and
// "_x" follow "C.txt" because both bytes lie above "Z". Rows holding both "Sub/" and "SUB/" need a
// temporary directory whose file system tells case apart. Paths use drive c, the one drive either
// side is given, except in the row for a missing drive.
const Case kCases[] = {
    {"capitals first, then bytes",
     {"b", "A", "a", "_x", "B", "C.txt", "[y", "a0"},
     "c:\\*.*",
     kFilesMask,
     "A|a|a0|B|b|C.txt|[y|_x|"},
    {"a files search leaves directories out", {"A/", "b", "C/"}, "c:\\*.*", kFilesMask, "b|"},
    {"a directory search delivers files too; a root has no dots",
     {"0.BIN", "A/", "A/A1.TXT"},
     "c:\\*.*",
     kDirectoriesMask,
     "0.BIN|A/|"},
    {"dots first below the root",
     {"S/", "S/f", "S/D/"},
     "c:\\S\\*.*",
     kDirectoriesMask,
     "./|../|D/|f|"},
    {"dots only when the pattern matches them",
     {"S/", "S/f", "S/D/"},
     "c:\\S\\D*.*",
     kDirectoriesMask,
     "D/|"},
    {"hidden files with the hidden bit", {".h", "v", ".hd/", "d/"}, "c:\\*.*", kFilesMask, ".h|v|"},
    {"no hidden file without it",
     {".h", "v", ".hd/", "d/"},
     "c:\\*.*",
     FaReadOnly | FaArchive,
     "v|"},
    {"no hidden entry in a directory search",
     {".h", "v", ".hd/", "d/"},
     "c:\\*.*",
     kDirectoriesMask,
     "d/|v|"},
    {"every entry with both masks",
     {".h", "v", ".hd/", "d/"},
     "c:\\*.*",
     kFilesMask | kDirectoriesMask,
     ".h|.hd/|d/|v|"},
    {"a name without wildcards, any case", {"S/", "S/f", "S/g"}, "c:\\S\\F", kFilesMask, "f|"},
    {"an extension pattern", {"a.h", "b.hpp", "c.H", "d"}, "c:\\*.H", kFilesMask, "a.h|c.H|"},
    {"a directory named in another case", {"Sub/", "Sub/x"}, "c:\\sub\\*.*", kFilesMask, "x|"},
    {"of two directories equal ignoring case, the first in delivery order",
     {"Sub/", "Sub/x", "SUB/", "SUB/y"},
     "c:\\sub\\*.*",
     kFilesMask,
     "y|"},
    {"a file of the exact name gives way to a directory in another case",
     {"sub", "SUB/", "SUB/y"},
     "c:\\sub\\*.*",
     kFilesMask,
     "y|"},
    {"a file named as a directory", {"f", "A/"}, "c:\\f\\*.*", kFilesMask, ""},
    {"a missing directory", {"A/"}, "c:\\nope\\*.*", kFilesMask, ""},
    {"no backslash: the drive's root", {"A/", "f"}, "c:*.*", kFilesMask, "f|"},
    {"a missing drive", {"A/", "f"}, "d:\\*.*", kFilesMask, ""},
    {"trailing dots dropped when no name has them",
     {"Sub/", "Sub/x", "dot./", "dot./y", "dot/", "dot/z"},
     "c:\\SUB.\\*.*",
     kFilesMask,
     "x|"},
    {"an exact name with its dots first",
     {"dot./", "dot./y", "dot/", "dot/z"},
     "c:\\dot.\\*.*",
     kFilesMask,
     "y|"},
    {"without its dots, the exact name before another case",
     {"SUB/", "SUB/y", "sub/", "sub/x"},
     "c:\\sub..\\*.*",
     kFilesMask,
     "x|"},
    {"\".\" and \"..\" taken logically",
     {"A/", "A/B/", "A/B/b", "A/a", "f"},
     "c:\\A\\.\\B\\..\\*.*",
     kFilesMask,
     "a|"},
    {"\"..\" never above the root, which has no dots",
     {"A/", "A/a", "f"},
     "c:\\A\\..\\..\\*.*",
     kDirectoriesMask,
     "A/|f|"},
    {"doubled separators and \"/\" between directories",
     {"A/", "A/B/", "A/B/b"},
     "c:\\A//\\B\\\\*.*",
     kFilesMask,
     "b|"},
    {"a \"/\" in the pattern finds nothing", {"A/", "A/a"}, "c:\\A/*.*", kFilesMask, ""},
    {"the volume label alone", {"a", "B/"}, "c:\\*.*", FaVolumeLabel, ""},
};

// Runs one search to its end. FindFirst already fills the record with the first entry, hence the
// do-while, and the same record goes back to FindNext to carry the search on. A failed FindFirst
// gives "".
std::string Deliver(FileSystem& fs, const Case& c) {
  std::string out;
  FindRecord record;
  if (!fs.FindFirst(c.path, c.mask, record)) return out;
  do {
    out += record.name;
    // Attributes are bits, so a hidden directory still tests as a directory here. The dot entries
    // get the mark too, as in "./|../|D/|f|".
    if (record.attributes & FaDirectory) out += '/';
    out += '|';
  } while (fs.FindNext(record));
  return out;
}

TEST(Conformance, BothFileSystemsDeliverTheSameNamesInTheSameOrder) {
  for (const Case& c : kCases) {
    // Both trees are new for each row, so names from one row cannot turn up in the listing of the
    // next.
    testing::TempTree tree;
    testing::FakeFileSystem fake;
    fake.AddDrive('c');
    for (const std::string& entry : c.tree) {
      // Reads the last character, so a tree entry must not be empty.
      const bool directory = entry.back() == '/';
      const std::string path = directory ? entry.substr(0, entry.size() - 1) : entry;
      const auto slash = path.rfind('/');
      std::string parent = slash == std::string::npos ? "" : path.substr(0, slash);
      const std::string name = path.substr(slash == std::string::npos ? 0 : slash + 1);
      // The table and TempTree separate names with "/", the fake with a backslash. For "A/B/b" the
      // parent "A/B" becomes "A\B" and the name is "b".
      for (char& ch : parent) ch = ch == '/' ? '\\' : ch;
      if (directory) {
        tree.Dir(path);
        fake.Dir('c', parent.empty() ? name : parent + "\\" + name);
      } else {
        tree.File(path);
        fake.File('c', parent, name);
      }
    }
    // Hidden on POSIX is a name beginning with ".": the fake is told so.
    for (const std::string& entry : c.tree) {
      // A second pass, because Resolve's result is used unchecked: each entry has been created by
      // now.
      std::string path = entry.back() == '/' ? entry.substr(0, entry.size() - 1) : entry;
      const auto slash = path.rfind('/');
      // Looks at the last name alone: ".hd/" loses its slash and is marked, while "dot./" starts
      // with "d" and stays visible.
      if (path[slash == std::string::npos ? 0 : slash + 1] != '.') continue;
      for (char& ch : path) ch = ch == '/' ? '\\' : ch;
      // Adding the bit keeps the others, so ".hd" is still delivered as ".hd/".
      fake.Resolve("c:\\" + path)->attributes |= FaHidden;
    }
    PosixFileSystem posix({{'c', tree.root()}});
    // EXPECT rather than ASSERT, so a mismatch here still lets the fake and the later rows run.
    EXPECT_EQ(Deliver(posix, c), c.names) << "POSIX: " << c.what;
    EXPECT_EQ(Deliver(fake, c), c.names) << "in memory: " << c.what;
  }
}

}  // namespace
}  // namespace trovix
