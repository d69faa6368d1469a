// Find-first and find-next on real temporary trees: the order of entries, masks and
// attributes, names, sizes and times, walks, records' lifetimes, and the file systems a
// drive never enters.
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "OpenDescriptors.h"
#include "PosixFixture.h"

namespace trovix {
namespace {

using testing::OpenDescriptors;

using testing::Attributes;
using testing::FindAll;
using testing::Names;
using testing::PosixFileSystemTest;
using testing::WalkFiles;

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

}  // namespace
}  // namespace trovix
