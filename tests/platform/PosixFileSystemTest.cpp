// Find-first and find-next, DOS path resolution, the current drive and directory, and
// files opened for reading, on real temporary trees.
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <thread>
#include <tuple>

#include "TempTree.h"
#include "Walk.h"
#include "platform/dos/DosTime.h"
#include "platform/posix/PosixFileSystem.h"

namespace trovix {
namespace {

using testing::TempTree;
using testing::WalkFiles;

// Every entry of one find-first / find-next sequence.
std::vector<FindRecord> FindAll(FileSystem& fs, const std::string& path, std::uint8_t mask) {
  std::vector<FindRecord> out;
  FindRecord record;
  if (!fs.FindFirst(path, mask, record)) return out;
  do {
    FindRecord copy;
    copy.attributes = record.attributes;
    copy.time = record.time;
    copy.date = record.date;
    copy.size = record.size;
    copy.name = record.name;
    out.push_back(std::move(copy));
  } while (fs.FindNext(record));
  return out;
}

std::string Names(FileSystem& fs, const std::string& path, std::uint8_t mask) {
  std::string out;
  for (const FindRecord& r : FindAll(fs, path, mask)) out += r.name + "|";
  return out;
}

std::string Attributes(FileSystem& fs, const std::string& path, std::uint8_t mask) {
  std::ostringstream out;
  for (const FindRecord& r : FindAll(fs, path, mask)) {
    out << r.name << ":" << std::hex << int(r.attributes) << std::dec << " ";
  }
  return out.str();
}

class PosixFileSystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
  }

  // Drive c on the tree's root, crossing into other file systems as a mapped drive does.
  PosixFileSystem& Fs() {
    if (!fs_) fs_ = std::make_unique<PosixFileSystem>(std::vector<MappedDrive>{{'c', tree.root()}});
    return *fs_;
  }

  TempTree tree;

 private:
  std::unique_ptr<PosixFileSystem> fs_;
};

TEST_F(PosixFileSystemTest, DeliversByNameWithCapitalsThenBytesAndDotsOutsideTheRoot) {
  for (const char* name : {"b", "A", "a", "_x", "B", "C.txt", "[y", "a0"}) tree.File(name);
  tree.Dir("sub");
  tree.Dir("Dir2");
  for (const char* name : {"zeta", "Alpha", "alpha", "beta"}) tree.Dir(std::string("sub/") + name);
  tree.File("sub/file");

  EXPECT_EQ(Names(Fs(), "c:\\*.*", kFilesMask), "A|a|a0|B|b|C.txt|[y|_x|");
  // A directory search delivers files too, in the same order; a root has no . nor ..
  EXPECT_EQ(Names(Fs(), "c:\\*.*", kDirectoriesMask), "A|a|a0|B|b|C.txt|Dir2|sub|[y|_x|");
  EXPECT_EQ(Names(Fs(), "c:\\sub\\*.*", kDirectoriesMask), ".|..|Alpha|alpha|beta|file|zeta|");
  EXPECT_EQ(Names(Fs(), "c:\\sub\\*", kDirectoriesMask), ".|..|Alpha|alpha|beta|file|zeta|");
  // The dots come only when the pattern matches them.
  EXPECT_EQ(Names(Fs(), "c:\\sub\\A*.*", kDirectoriesMask), "Alpha|alpha|");
  EXPECT_EQ(Names(Fs(), "c:\\sub\\.", kDirectoriesMask), ".|");
}

TEST_F(PosixFileSystemTest, MasksSelectFilesOrDirectoriesWithTheirAttributes) {
  tree.Dir("m");
  tree.File("m/plain", "12345");
  tree.File("m/.hidden", "x");
  tree.File("m/ro", "", 0444);
  tree.Dir("m/child");
  tree.Dir("m/.hiddendir");
  tree.Dir("m/rodir", 0555);
  tree.Link("plain", "m/tofile");
  tree.Link("child", "m/todir");
  tree.Link("nowhere", "m/dangling");
  tree.Link("loop2", "m/loop1");
  tree.Link("loop1", "m/loop2");
  tree.Link(".", "m/self");
  tree.Link("/dev/null", "m/tonull");
  tree.Fifo("m/fifo");
  tree.Socket("m/sock");
  tree.File("m/back\\slash");
  tree.Dir("m/dir\\x");

  // Regular files and links to them, hidden ones included; no directory, link to one,
  // dangling or looping link, FIFO, socket, device, nor name holding a backslash.
  EXPECT_EQ(Attributes(Fs(), "c:\\m\\*.*", kFilesMask), ".hidden:22 plain:20 ro:21 tofile:20 ");
  // Without the hidden bit in the mask, hidden files stay out.
  EXPECT_EQ(Names(Fs(), "c:\\m\\*.*", FaReadOnly | FaArchive), "plain|ro|tofile|");
  // With the directory bit: directories and files, no hidden one, no link to a directory.
  // Plain files come as the listing typed them, their details (read-only bit included)
  // left for later, so that the walk's directory pass looks at no file.
  EXPECT_EQ(Attributes(Fs(), "c:\\m\\*.*", kDirectoriesMask),
            ".:10 ..:10 child:10 plain:20 ro:20 rodir:11 tofile:20 ");

  const auto files = FindAll(Fs(), "c:\\m\\tofile", kFilesMask);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].size, 5u);  // the target's size
  EXPECT_TRUE(FindAll(Fs(), "c:\\m\\*.*", FaVolumeLabel).empty());
}

TEST_F(PosixFileSystemTest, ReadOnlyFollowsTheModeClassOfTheEffectiveUser) {
  const bool root = ::geteuid() == 0;
  struct Case {
    const char* name;
    mode_t mode;
    bool ownedByOther;
    bool readOnly;
  };
  const Case cases[] = {
      {"own-rw", 0644, false, false},       {"own-r", 0444, false, true},
      {"own-r-group-w", 0466, false, true},  // the owner's class decides, not the others'
      {"other-r", 0604, true, true},        {"other-w", 0466, true, false},
  };
  for (const Case& c : cases) {
    if (c.ownedByOther && !root) continue;  // only root can give a file away
    tree.File(c.name, "", c.mode);
    if (c.ownedByOther) {
      ASSERT_EQ(::chown(tree.Path(c.name).c_str(), 65534, 65534), 0);
    }
  }
  for (const Case& c : cases) {
    if (c.ownedByOther && !root) continue;
    const auto found = FindAll(Fs(), std::string("c:\\") + c.name, kFilesMask);
    ASSERT_EQ(found.size(), 1u) << c.name;
    EXPECT_EQ((found[0].attributes & FaReadOnly) != 0, c.readOnly) << c.name;
  }
}

TEST_F(PosixFileSystemTest, NamesKeepEveryByte) {
  const std::vector<std::string> names = {"a b.txt", "tab\there.txt", "new\nline.txt",
                                          "\xff\xfe.txt", "caf\xc3\xa9.txt"};
  tree.Dir("odd");
  for (const std::string& name : names) tree.File("odd/" + name, name);
  tree.File("odd/back\\slash.txt");

  std::string expected;
  for (const char* name :
       {"a b.txt", "caf\xc3\xa9.txt", "new\nline.txt", "tab\there.txt", "\xff\xfe.txt"}) {
    expected += std::string(name) + "|";
  }
  EXPECT_EQ(Names(Fs(), "c:\\odd\\*.TXT", kFilesMask), expected);
  for (const std::string& name : names) {
    EXPECT_EQ(Fs().HostPath("c:\\odd\\" + name), tree.Path("odd/" + name));
    auto file = Fs().OpenForRead("c:\\odd\\" + name);
    ASSERT_NE(file, nullptr) << name;
    char buffer[64];
    const long got = file->Read(buffer, sizeof buffer);
    EXPECT_EQ(std::string(buffer, std::size_t(std::max(got, 0L))), name);
  }
}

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

TEST_F(PosixFileSystemTest, WalkTakesFilesBeforeSubdirectoriesAndNeverFollowsLinks) {
  tree.File("root.txt");
  tree.Dir("A");
  tree.File("A/a.txt");
  tree.Dir("A/B");
  tree.File("A/B/b.txt");
  tree.Dir("C");
  tree.File("C/c.txt");
  tree.Link("A", "C/toA");  // a link to a directory: not entered
  tree.Link("..", "C/up");  // nor a loop through one
  tree.Link("../C", "C/self");
  tree.Link("A/a.txt", "link.txt");  // a link to a file: listed
  tree.Fifo("C/pipe.txt");
  tree.Socket("A/sock.txt");

  EXPECT_EQ(WalkFiles(Fs(), "c:\\", "*.TXT"),
            (std::vector<std::string>{"c:\\link.txt", "c:\\root.txt", "c:\\A\\a.txt",
                                      "c:\\A\\B\\b.txt", "c:\\C\\c.txt"}));
}

TEST_F(PosixFileSystemTest, FifosSocketsAndDevicesAreNeverOpened) {
  tree.File("data.bin", std::string("ab\r\n\x1a\0cd", 8));
  tree.Fifo("pipe");
  tree.Socket("sock");
  tree.Dir("dir");
  tree.Link("/dev/null", "null");
  tree.Link("pipe", "topipe");
  tree.Link("data.bin", "todata");

  // Opening a FIFO for reading without O_NONBLOCK would wait for a writer forever.
  ::alarm(20);
  for (const char* refused : {"c:\\pipe", "c:\\PIPE", "c:\\topipe", "c:\\sock", "c:\\null",
                              "c:\\dir", "c:\\missing", "c:\\", "c:\\dir\\.."}) {
    EXPECT_EQ(Fs().OpenForRead(refused), nullptr) << refused;
  }
  ::alarm(0);

  for (const char* path : {"c:\\data.bin", "c:\\DATA.BIN", "c:\\todata"}) {
    auto file = Fs().OpenForRead(path);
    ASSERT_NE(file, nullptr) << path;
    std::string content;
    char buffer[3];
    long got;
    while ((got = file->Read(buffer, sizeof buffer)) > 0) content.append(buffer, std::size_t(got));
    EXPECT_EQ(got, 0);
    EXPECT_EQ(content, std::string("ab\r\n\x1a\0cd", 8)) << path;
  }
}

TEST_F(PosixFileSystemTest, RecordsCarryLargeSizesAndDosTimes) {
  {
    const int fd = ::open(tree.Path("big").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, off_t(5) << 30), 0);  // sparse: no space taken
    ::close(fd);
  }
  tree.File("dated");
  tree.SetTime("dated", 763049108);  // 1994-03-07 14:05:08 UTC
  tree.File("ancient");
  tree.SetTime("ancient", 86400);  // 1970, before the DOS epoch
  tree.Dir("dir");
  tree.SetTime("dir", 763049108);

  const auto big = FindAll(Fs(), "c:\\big", kFilesMask);
  ASSERT_EQ(big.size(), 1u);
  EXPECT_EQ(big[0].size, 5368709120u);

  const auto dated = FindAll(Fs(), "c:\\dated", kFilesMask);
  ASSERT_EQ(dated.size(), 1u);
  EXPECT_EQ(dated[0].date, (14 << 9) | (3 << 5) | 7);
  EXPECT_EQ(dated[0].time, (14 << 11) | (5 << 5) | 4);

  const auto ancient = FindAll(Fs(), "c:\\ancient", kFilesMask);
  ASSERT_EQ(ancient.size(), 1u);
  EXPECT_EQ(ancient[0].date, (0 << 9) | (1 << 5) | 1);

  const auto dir = FindAll(Fs(), "c:\\dir", kDirectoriesMask);
  ASSERT_EQ(dir.size(), 1u);
  EXPECT_EQ(dir[0].date, (14 << 9) | (3 << 5) | 7);
  EXPECT_EQ(dir[0].size, 0u);
}

TEST_F(PosixFileSystemTest, DetailsLeftForLaterComeFromTheOpenFileOrAFreshLook) {
  tree.File("opened.txt", "12345");
  tree.SetTime("opened.txt", 763049108);  // 1994-03-07 14:05:08 UTC
  tree.File("looked.txt", "123");
  tree.SetTime("looked.txt", 763049108);
  ::chmod(tree.Path("looked.txt").c_str(), 0444);
  const std::uint16_t date = (14 << 9) | (3 << 5) | 7, time = (14 << 11) | (5 << 5) | 4;

  FindRecord record;
  ASSERT_TRUE(Fs().FindFirst("c:\\*.TXT", kFilesMask | kDetailsLater, record));
  ASSERT_EQ(record.name, "looked.txt");
  EXPECT_EQ(record.size, 0u);  // not looked at yet
  Fs().CompleteRecord(record);
  EXPECT_EQ(record.size, 3u);
  EXPECT_EQ(record.date, date);
  EXPECT_EQ(record.time, time);
  EXPECT_EQ(record.attributes, FaArchive | FaReadOnly);

  ASSERT_TRUE(Fs().FindNext(record));
  ASSERT_EQ(record.name, "opened.txt");
  EXPECT_EQ(record.size, 0u);
  ASSERT_NE(Fs().OpenFound(record), nullptr);
  EXPECT_EQ(record.size, 5u);  // as the open file said
  EXPECT_EQ(record.date, date);
  EXPECT_EQ(record.attributes, FaArchive);
  tree.File("opened.txt", "grown after the open");
  // Completing afterwards changes nothing; a complete record is left alone.
  Fs().CompleteRecord(record);
  EXPECT_EQ(record.size, 5u);
  EXPECT_FALSE(Fs().FindNext(record));
  // A record whose search has ended holds no entry to open.
  EXPECT_EQ(Fs().OpenFound(record), nullptr);
}

// Calls in the orders a handler running during a walk could make them: the searches of two
// directories, the opens and completions of their entries, and a path resolved and opened
// in between. Whatever the order, a record's details are those of its own file (checked
// against stat) and an open file reads its own content.
TEST_F(PosixFileSystemTest, RecordsAndOpenFilesStayTheirOwnWhateverTheCallOrder) {
  tree.Dir("d1");
  tree.Dir("d2");
  const std::vector<std::pair<std::string, std::string>> files = {
      {"d1/a.txt", "first file of d1"},
      {"d1/b.txt", "second, a longer file of d1"},
      {"d2/c.txt", "c"},
      {"d2/d.txt", "the fourth and longest file, in d2"},
      {"r.txt", "resolved by path"},
  };
  std::time_t stamp = 763049108;
  for (const auto& [path, content] : files) {
    tree.File(path, content);
    tree.SetTime(path, stamp += 86400 + 62);
  }
  ::chmod(tree.Path("d2/c.txt").c_str(), 0444);
  auto content = [&](const std::string& path) {
    for (const auto& [p, c] : files) {
      if (p == path) return c;
    }
    return std::string("?");
  };
  auto readAll = [](InputFile& file) {
    std::string out;
    char buffer[7];
    long got;
    while ((got = file.Read(buffer, sizeof buffer)) > 0) out.append(buffer, std::size_t(got));
    return out;
  };

  struct Search {
    const char* dir = nullptr;
    FindRecord record;
    bool found = false;
  };
  // Checks that `record` carries the details stat gives for the file it names.
  auto checkDetails = [&](const Search& s, const std::string& order) {
    struct stat st {};
    const std::string path = std::string(s.dir) + "/" + s.record.name;
    ASSERT_EQ(::stat(tree.Path(path).c_str(), &st), 0) << path;
    const DosDateTime dos = PackDosDateTime(st.st_mtime);
    EXPECT_EQ(s.record.size, std::uint64_t(st.st_size)) << path << " after " << order;
    EXPECT_EQ(s.record.date, dos.date) << path << " after " << order;
    EXPECT_EQ(s.record.time, dos.time) << path << " after " << order;
    EXPECT_EQ((s.record.attributes & FaReadOnly) != 0, (st.st_mode & S_IWUSR) == 0)
        << path << " after " << order;
  };

  // 1 and 2: find-first in d1 and d2; for d1's record N: find-next, C: complete, O: open as
  // found; o: open d2's as found; R: resolve a path and open another file by its path.
  std::string ops = "12CNOoR";
  std::sort(ops.begin(), ops.end());
  int orders = 0;
  do {
    PosixFileSystem fs({{'c', tree.root()}});
    Search searches[2];
    searches[0].dir = "d1";
    searches[1].dir = "d2";
    std::string done;
    for (const char op : ops) {
      done += op;
      Search& s = searches[op == '2' || op == 'o' ? 1 : 0];
      switch (op) {
        case '1':
        case '2':
          s.found = fs.FindFirst(std::string("c:\\") + s.dir + "\\*.TXT",
                                 kFilesMask | kDetailsLater, s.record);
          ASSERT_TRUE(s.found) << done;
          break;
        case 'N':
          if (s.found) s.found = fs.FindNext(s.record);
          break;
        case 'C':
          if (!s.found) break;
          fs.CompleteRecord(s.record);
          checkDetails(s, done);
          break;
        case 'O':
        case 'o': {
          if (!s.found) break;
          auto file = fs.OpenFound(s.record);
          ASSERT_NE(file, nullptr) << done;
          EXPECT_EQ(readAll(*file), content(std::string(s.dir) + "/" + s.record.name)) << done;
          checkDetails(s, done);
          break;
        }
        case 'R': {
          EXPECT_EQ(fs.HostPath("c:\\R.TXT"), tree.Path("r.txt")) << done;
          auto file = fs.OpenForRead("c:\\d2\\D.TXT");
          ASSERT_NE(file, nullptr) << done;
          EXPECT_EQ(readAll(*file), content("d2/d.txt")) << done;
          break;
        }
      }
    }
    for (Search& s : searches) {
      if (!s.found) continue;
      fs.CompleteRecord(s.record);
      checkDetails(s, done);
    }
    ++orders;
  } while (std::next_permutation(ops.begin(), ops.end()));
  EXPECT_EQ(orders, 5040);
}

TEST_F(PosixFileSystemTest, ALaterSearchSeesTheDirectoryAsItIsNow) {
  tree.Dir("d");
  tree.Dir("e");
  tree.File("d/old.txt");
  EXPECT_EQ(Names(Fs(), "c:\\d\\*.*", kFilesMask), "old.txt|");
  EXPECT_EQ(Names(Fs(), "c:\\d\\*.*", kDirectoriesMask), ".|..|old.txt|");

  tree.File("d/new.txt");
  tree.Dir("d/newdir");
  EXPECT_EQ(Names(Fs(), "c:\\d\\*.*", kFilesMask), "new.txt|old.txt|");
  EXPECT_EQ(Names(Fs(), "c:\\d\\*.*", kDirectoriesMask), ".|..|new.txt|newdir|old.txt|");

  // A files pass followed by a directory pass elsewhere: the next directory pass here reads
  // the directory again.
  EXPECT_EQ(Names(Fs(), "c:\\d\\*.*", kFilesMask), "new.txt|old.txt|");
  tree.Dir("d/later");
  EXPECT_EQ(Names(Fs(), "c:\\e\\*.*", kDirectoriesMask), ".|..|");
  EXPECT_EQ(Names(Fs(), "c:\\d\\*.*", kDirectoriesMask), ".|..|later|new.txt|newdir|old.txt|");
  // The same pass twice running reads it again too.
  EXPECT_EQ(Names(Fs(), "c:\\d\\*.*", kFilesMask), "new.txt|old.txt|");
  tree.File("d/newest.txt");
  EXPECT_EQ(Names(Fs(), "c:\\d\\*.*", kFilesMask), "new.txt|newest.txt|old.txt|");
}

TEST_F(PosixFileSystemTest, ARecordOutlivesOtherSearchesAndEndsForGood) {
  for (const char* dir : {"x", "y", "z"}) {
    tree.Dir(dir);
    tree.File(std::string(dir) + "/f");
  }
  FindRecord outer;
  ASSERT_TRUE(Fs().FindFirst("c:\\*.*", kDirectoriesMask, outer));
  EXPECT_EQ(outer.name, "x");
  EXPECT_EQ(Names(Fs(), "c:\\x\\*.*", kFilesMask), "f|");
  EXPECT_EQ(Names(Fs(), "c:\\y\\*.*", kDirectoriesMask), ".|..|f|");
  ASSERT_TRUE(Fs().FindNext(outer));
  EXPECT_EQ(outer.name, "y");
  ASSERT_TRUE(Fs().FindNext(outer));
  EXPECT_EQ(outer.name, "z");
  EXPECT_FALSE(Fs().FindNext(outer));
  EXPECT_FALSE(Fs().FindNext(outer));

  FindRecord never;
  EXPECT_FALSE(Fs().FindNext(never));
  // A failed find-first leaves nothing for find-next.
  ASSERT_TRUE(Fs().FindFirst("c:\\*.*", kDirectoriesMask, outer));
  EXPECT_FALSE(Fs().FindFirst("c:\\nothing\\*.*", kDirectoriesMask, outer));
  EXPECT_FALSE(Fs().FindNext(outer));
  EXPECT_EQ(Fs().OpenDirectoryCount(), 0u);
}

// Descriptors open in this process.
std::size_t OpenDescriptors() {
  std::size_t count = 0;
  if (DIR* dir = ::opendir("/proc/self/fd")) {
    while (dirent* entry = ::readdir(dir)) count += entry->d_name[0] != '.';
    ::closedir(dir);
    --count;  // the listing's own
  }
  return count;
}

TEST_F(PosixFileSystemTest, NothingStaysOpenOnceTheRecordsAreGone) {
  for (const char* dir : {"x", "y", "x/inner"}) tree.Dir(dir);
  for (const char* file : {"x/1", "x/2", "y/3"}) tree.File(file);
  const std::size_t before = OpenDescriptors();
  auto filesPass = [this](const char* path, bool toTheEnd) {
    FindRecord files;
    ASSERT_TRUE(Fs().FindFirst(path, kFilesMask, files));
    while (toTheEnd && Fs().FindNext(files)) {
    }
  };

  // A subdirectory's files pass run to its end, then the enclosing search given up.
  {
    FindRecord outer;
    ASSERT_TRUE(Fs().FindFirst("c:\\*.*", kDirectoriesMask, outer));
    filesPass("c:\\x\\*.*", true);
    EXPECT_GT(Fs().OpenDirectoryCount(), 0u);
  }
  EXPECT_EQ(Fs().OpenDirectoryCount(), 0u);
  EXPECT_EQ(OpenDescriptors(), before);

  // Both given up halfway, as a stopped search does.
  {
    FindRecord outer;
    ASSERT_TRUE(Fs().FindFirst("c:\\*.*", kDirectoriesMask, outer));
    filesPass("c:\\x\\*.*", false);
  }
  EXPECT_EQ(Fs().OpenDirectoryCount(), 0u);

  // A whole walk, and a files pass run to its end on its own.
  EXPECT_EQ(WalkFiles(Fs(), "c:\\", "*.*"),
            (std::vector<std::string>{"c:\\x\\1", "c:\\x\\2", "c:\\y\\3"}));
  filesPass("c:\\y\\*.*", true);
  EXPECT_EQ(Fs().OpenDirectoryCount(), 0u);
  EXPECT_EQ(OpenDescriptors(), before);
}

// The names a walk finds and the directories it cannot read, as seen by `uid`.
std::string WalkAs(const std::string& root, uid_t uid) {
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return "pipe failed";
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipeFds[0]);
    if (::getuid() != uid &&
        (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0)) {
      ::_exit(2);
    }
    PosixFileSystem fs({{'c', root}});
    std::string out;
    for (const std::string& file : WalkFiles(fs, "c:\\", "*.*")) out += file + "|";
    out += Names(fs, "c:\\*.*", kDirectoriesMask);
    out += FindAll(fs, "c:\\locked\\*.*", kDirectoriesMask).empty() ? "unreadable" : "readable";
    if (::write(pipeFds[1], out.data(), out.size()) != ssize_t(out.size())) ::_exit(3);
    ::_exit(0);
  }
  ::close(pipeFds[1]);
  std::string out;
  char buffer[256];
  ssize_t got;
  while ((got = ::read(pipeFds[0], buffer, sizeof buffer)) > 0)
    out.append(buffer, std::size_t(got));
  ::close(pipeFds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "child failed";
  return out;
}

TEST_F(PosixFileSystemTest, AnUnreadableDirectoryIsListedButYieldsNothing) {
  tree.Dir("locked");
  tree.File("locked/secret.txt");
  tree.Dir("locked/inner");
  tree.Dir("open");
  tree.File("open/visible.txt");
  ASSERT_EQ(::chmod(tree.Path("locked").c_str(), 0), 0);
  // Root reads anything; the walk is made as an ordinary user instead.
  const uid_t user = ::geteuid() == 0 ? 65534 : ::geteuid();
  EXPECT_EQ(WalkAs(tree.root(), user), "c:\\open\\visible.txt|locked|open|unreadable");
}

TEST_F(PosixFileSystemTest, KernelFileSystemsAreNeverEntered) {
  struct stat rootStat {
  }, procStat{};
  ASSERT_EQ(::stat("/", &rootStat), 0);
  if (::stat("/proc/self", &procStat) != 0 || procStat.st_dev == rootStat.st_dev) {
    GTEST_SKIP() << "no proc file system mounted apart from /";
  }
  tree.Link("/proc/self", "procself");
  tree.Link("/proc/self/status", "status");
  tree.File("plain");

  // A mapped drive may cross file systems, but not into proc, not even through a link.
  EXPECT_EQ(Names(Fs(), "c:\\*.*", kFilesMask), "plain|");
  EXPECT_EQ(Names(Fs(), "c:\\procself\\*.*", kFilesMask), "");
  EXPECT_EQ(Fs().HostPath("c:\\procself"), std::nullopt);

  // Nor on a drive mapped onto / or onto /proc itself.
  PosixFileSystem mapped({{'c', "/"}, {'p', "/proc"}});
  const std::string top = "|" + Names(mapped, "c:\\*.*", kDirectoriesMask);
  EXPECT_EQ(top.find("|proc|"), std::string::npos) << top;
  EXPECT_EQ(top.find("|sys|"), std::string::npos) << top;
  EXPECT_NE(top.find("|usr|"), std::string::npos) << top;
  std::ifstream mounts("/proc/self/mounts");
  std::string device, mountPoint, type, rest;
  bool devIsDevtmpfs = false;
  while (mounts >> device >> mountPoint >> type && std::getline(mounts, rest)) {
    if (mountPoint == "/dev") devIsDevtmpfs = type == "devtmpfs";
  }
  if (devIsDevtmpfs) {
    EXPECT_EQ(top.find("|dev|"), std::string::npos) << top;
  }
  EXPECT_EQ(Names(mapped, "c:\\proc\\*.*", kDirectoriesMask), "");
  EXPECT_EQ(Names(mapped, "p:\\*.*", kDirectoriesMask), "");
  EXPECT_EQ(Names(mapped, "p:\\*.*", kFilesMask), "");
}

TEST_F(PosixFileSystemTest, AMountDriveStaysOnItsFileSystem) {
  struct stat rootStat {};
  ASSERT_EQ(::stat("/", &rootStat), 0);
  PosixFileSystem fs({{'c', "/", true}});
  const std::string top = "|" + Names(fs, "c:\\*.*", kDirectoriesMask);
  for (const FindRecord& r : FindAll(fs, "c:\\*.*", kDirectoriesMask)) {
    struct stat st {};
    ASSERT_EQ(::lstat(("/" + r.name).c_str(), &st), 0) << r.name;
    EXPECT_EQ(st.st_dev, rootStat.st_dev) << r.name;
  }
  // A typed link to a directory on the same file system is followed (merged /usr).
  struct stat binStat {};
  if (::lstat("/bin", &binStat) == 0 && S_ISLNK(binStat.st_mode) &&
      ::stat("/bin/sh", &binStat) == 0 && binStat.st_dev == rootStat.st_dev) {
    EXPECT_NE(Names(fs, "c:\\BIN\\SH", kFilesMask), "");
    EXPECT_EQ(top.find("|bin|"), std::string::npos) << top;
  }
  struct stat procStat {};
  if (::stat("/proc", &procStat) == 0 && procStat.st_dev != rootStat.st_dev) {
    EXPECT_EQ(top.find("|proc|"), std::string::npos) << top;
    EXPECT_EQ(Names(fs, "c:\\proc\\*.*", kDirectoriesMask), "");
    EXPECT_EQ(fs.HostPath("c:\\proc"), std::nullopt);
  }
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
