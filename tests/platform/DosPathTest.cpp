// DOS path resolution on a real temporary tree: drives, case, dots and separators, paths
// sharing prefixes, and the current drive and directory.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "PosixFixture.h"

namespace trovix {
namespace {

using testing::Names;
using testing::PosixFileSystemTest;

TEST_F(PosixFileSystemTest, ResolvesDosPathsLogicallyAndIgnoringCase) {
  tree.Dir("Sub");
  tree.File("Sub/File.TXT");
  tree.Dir("Sub/inner");
  tree.File("Sub/inner/deep.txt");
  tree.Dir("Dup");
  tree.Dir("dup");
  tree.File("DOCS");  // a file whose name matches a directory's ignoring case
  tree.Dir("docs");
  tree.Link("Sub", "linkdir");
  tree.Dir("dot.");
  tree.Dir("dot");
  const std::string r = tree.root();
  struct Case {
    const char* dos;
    std::optional<std::string> host;
  };
  const Case cases[] = {
      {"c:\\", r},
      {"C:", r},
      {"c:\\Sub\\File.TXT", r + "/Sub/File.TXT"},
      {"c:\\SUB\\FILE.TXT", r + "/Sub/File.TXT"},
      {"c:\\sub\\INNER\\Deep.Txt", r + "/Sub/inner/deep.txt"},
      {"c:\\Sub\\", r + "/Sub"},
      {"c:\\Sub\\.\\File.TXT", r + "/Sub/File.TXT"},
      {"c:\\Sub\\inner\\..\\File.TXT", r + "/Sub/File.TXT"},
      {"c:\\..\\..\\Sub\\File.TXT", r + "/Sub/File.TXT"},  // never above the root
      {"c:\\Sub\\..\\..", r},
      {"c:\\\\Sub\\\\\\File.TXT", r + "/Sub/File.TXT"},
      {"c:/Sub/inner/deep.txt", r + "/Sub/inner/deep.txt"},
      {"c:\\DUP", r + "/Dup"},  // the first in delivery order
      {"c:\\dup", r + "/dup"},  // an exact match first
      {"c:\\DOCS", r + "/DOCS"},
      {"c:\\DOCS\\", r + "/docs"},  // a directory is wanted here
      {"c:\\LINKDIR\\file.txt", r + "/linkdir/File.TXT"},
      {"c:\\Sub.\\File.TXT", r + "/Sub/File.TXT"},  // trailing dots, as DOS reads them
      {"c:\\SUB..\\FILE.TXT.", r + "/Sub/File.TXT"},
      {"c:\\dot.", r + "/dot."},  // unless a name has them
      {"c:\\DOT.\\", r + "/dot."},
      {"c:\\...", std::nullopt},
      {"c:\\missing", std::nullopt},
      {"c:\\Sub\\File.TXT\\x", std::nullopt},
      {"c:\\Sub\\nothing.txt", std::nullopt},
      {"q:\\", std::nullopt},  // no such drive
      {"Sub\\File.TXT", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(Fs().HostPath(c.dos), c.host) << c.dos;

  // Find-first resolves its directory the same way, typed links to directories included.
  EXPECT_EQ(Names(Fs(), "c:\\SUB\\*.TXT", kFilesMask), "File.TXT|");
  EXPECT_EQ(Names(Fs(), "c:\\sub\\..\\SUB\\INNER\\*.*", kFilesMask), "deep.txt|");
  EXPECT_EQ(Names(Fs(), "c:\\LinkDir\\*.*", kFilesMask), "File.TXT|");
  EXPECT_EQ(Names(Fs(), "c:\\..\\*.*", kDirectoriesMask), "DOCS|docs|dot|dot.|Dup|dup|Sub|");
  EXPECT_EQ(Names(Fs(), "c:\\missing\\*.*", kFilesMask), "");
  EXPECT_EQ(Names(Fs(), "c:\\Sub\\File.TXT\\*.*", kFilesMask), "");
}

TEST_F(PosixFileSystemTest, PathsSharingPrefixesResolveAsOnTheirOwn) {
  for (const char* dir : {"a", "a/b", "a/b/c", "a/bc", "ab", "x", "x/y"}) {
    tree.Dir(dir);
    tree.File(std::string(dir) + "/in-" + std::string(dir).substr(std::string(dir).rfind('/') + 1));
  }
  // Each path after the one before it: deeper, shallower, a sibling, a longer or shorter
  // name, another case, "." and "..", "/" and doubled separators, a missing component.
  const char* sequence[] = {
      "c:\\a\\b\\c\\*.*",
      "c:\\a\\b\\*.*",
      "c:\\a\\bc\\*.*",
      "c:\\a\\b\\*.*",
      "c:\\ab\\*.*",
      "c:\\a\\*.*",
      "c:\\A\\B\\C\\*.*",
      "c:\\a\\b\\c\\*.*",
      "c:\\a\\b\\..\\bc\\*.*",
      "c:\\a\\bc\\*.*",
      "c:\\a\\.\\b\\*.*",
      "c:\\a\\b\\c\\*.*",
      "c:/a/b/*.*",
      "c:\\a\\b\\*.*",
      "c:\\\\a\\\\b\\c\\*.*",
      "c:\\a\\nope\\*.*",
      "c:\\a\\b\\*.*",
      "c:\\x\\y\\*.*",
      "c:\\*.*",
      "c:\\x\\y\\..\\..\\a\\b\\c\\*.*",
  };
  // A record kept on one level, as an enclosing search keeps it, lets the cache reuse it.
  FindRecord held;
  ASSERT_TRUE(Fs().FindFirst("c:\\a\\*.*", kDirectoriesMask, held));
  for (const char* path : sequence) {
    PosixFileSystem fresh({{'c', tree.root()}});
    for (const std::uint8_t mask : {kFilesMask, kDirectoriesMask}) {
      EXPECT_EQ(Names(Fs(), path, mask), Names(fresh, path, mask)) << path;
    }
  }

  // A NUL names nothing, also right behind a prefix the cache holds.
  using namespace std::string_literals;
  ASSERT_EQ(Names(Fs(), "c:\\a\\b\\*.*", kFilesMask), "in-b|");
  EXPECT_EQ(Names(Fs(), "c:\\a\\b\\c\0\\*.*"s, kFilesMask), "");
  EXPECT_EQ(Names(Fs(), "c:\\a\\b\\*.*\0x"s, kFilesMask), "");
  EXPECT_EQ(Fs().HostPath("c:\\a\\b\\c\0x"s), std::nullopt);
}

class CurrentDirectoryTest : public PosixFileSystemTest {
 protected:
  void SetUp() override {
    PosixFileSystemTest::SetUp();
    char* cwd = ::getcwd(nullptr, 0);
    saved_ = cwd;
    std::free(cwd);
  }
  void TearDown() override { ASSERT_EQ(::chdir(saved_.c_str()), 0); }
  void Chdir(const std::string& relative) {
    ASSERT_EQ(::chdir(tree.Path(relative).c_str()), 0) << relative;
  }

 private:
  std::string saved_;
};

TEST_F(CurrentDirectoryTest, TheDeepestDriveHoldingTheWorkingDirectoryIsCurrent) {
  tree.Dir("c");
  tree.Dir("c/d");
  tree.Dir("c/d/MiXed");
  tree.Dir("c/d/MiXed/two words");
  tree.Dir("c/other");
  tree.Dir("e");
  tree.Dir("e/sub");
  tree.Link("e", "elink");
  tree.Dir("none");
  PosixFileSystem fs({{'c', tree.Path("c")}, {'d', tree.Path("c/d")}, {'e', tree.Path("elink")}});
  struct Case {
    const char* cwd;
    int drive;
    std::optional<std::string> directory;
  };
  const Case cases[] = {
      {"c", 2, "C:\\"},
      {"c/other", 2, "C:\\other"},
      {"c/d", 3, "D:\\"},
      {"c/d/MiXed/two words", 3, "D:\\MiXed\\two words"},
      {"e/sub", 4, "E:\\sub"},  // a drive given through a link
      {"elink/sub", 4, "E:\\sub"},
      {"none", -1, std::nullopt},
  };
  for (const Case& c : cases) {
    Chdir(c.cwd);
    EXPECT_EQ(fs.CurrentDrive(), c.drive) << c.cwd;
    EXPECT_EQ(fs.CurrentDirectory(80), c.directory) << c.cwd;
  }
}

TEST_F(CurrentDirectoryTest, ADirectoryTooLongForTheBufferGivesNothing) {
  const std::string fits(76, 'f');  // "C:\" and 76 characters: 79, and the terminator
  const std::string over(77, 'o');
  tree.Dir(fits);
  tree.Dir(over);
  tree.Dir("back\\slash");
  PosixFileSystem fs({{'c', tree.root()}});
  Chdir(fits);
  EXPECT_EQ(fs.CurrentDirectory(80), "C:\\" + fits);
  EXPECT_EQ(fs.CurrentDirectory(79), std::nullopt);
  Chdir(over);
  EXPECT_EQ(fs.CurrentDrive(), 2);
  EXPECT_EQ(fs.CurrentDirectory(80), std::nullopt);
  EXPECT_EQ(fs.CurrentDirectory(81), "C:\\" + over);
  Chdir("back\\slash");  // no DOS path names it
  EXPECT_EQ(fs.CurrentDirectory(80), std::nullopt);
}

TEST_F(PosixFileSystemTest, DrivesAreListedAsMapped) {
  PosixFileSystem fs({{'c', "/usr"}, {'q', tree.root()}});
  const auto drives = fs.Drives();
  ASSERT_EQ(drives.size(), 2u);
  EXPECT_EQ(drives[0].letter, 'c');
  EXPECT_EQ(drives[0].directory, "/usr");
  EXPECT_EQ(drives[1].letter, 'q');
  EXPECT_EQ(drives[1].directory, tree.root());
}

}  // namespace
}  // namespace trovix
