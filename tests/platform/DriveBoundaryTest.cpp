// A drive never leads out of its directory: not through a typed path, not through a link
// listed in it, not through a directory swapped for a link while a walk runs; and a file
// the walk listed is opened only while it is still a regular file.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <mqueue.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <optional>
#include <semaphore>
#include <string>
#include <thread>
#include <vector>

#include "MountNamespace.h"
#include "TempTree.h"
#include "Walk.h"
#include "platform/posix/PosixFileSystem.h"

namespace trovix {
namespace {

using testing::InChildWithMount;
using testing::kCannotMount;
using testing::TempTree;
using testing::WalkFiles;

std::string Names(FileSystem& fs, const std::string& path, std::uint8_t mask) {
  std::string out;
  FindRecord record;
  if (!fs.FindFirst(path, mask, record)) return out;
  do {
    out += record.name + "|";
  } while (fs.FindNext(record));
  return out;
}

class DriveBoundaryTest : public ::testing::Test {
 protected:
  DriveBoundaryTest() {
    tree.Dir("drive");
    tree.Dir("drive/inside");
    tree.File("drive/inside/f.txt", "inside");
    tree.Dir("outside");
    tree.File("outside/secret.txt", "secret");
  }
  std::string Drive() const { return tree.Path("drive"); }

  TempTree tree;
};

TEST_F(DriveBoundaryTest, LinksArePassedOnlyWhenTheyLeadInsideTheDrive) {
  tree.Link("/", "drive/rootlink");
  tree.Link("../outside", "drive/outdir");
  tree.Link("../outside/secret.txt", "drive/out.txt");
  tree.Link("inside", "drive/in");
  tree.Link(tree.Path("drive/inside"), "drive/absin");
  tree.Link("inside/f.txt", "drive/tof.txt");
  // One step to a name of the same directory, which is a link again: judged by where the
  // last one leads.
  tree.Link("out.txt", "drive/hop.txt");
  tree.Link("tof.txt", "drive/near.txt");
  PosixFileSystem fs({{'c', Drive()}});

  // Typed paths through links out of the drive name nothing and open nothing.
  for (const char* path : {"c:\\ROOTLINK\\ETC\\PASSWD", "c:\\OUTDIR\\SECRET.TXT", "c:\\OUT.TXT"}) {
    EXPECT_EQ(fs.HostPath(path), std::nullopt) << path;
    EXPECT_EQ(fs.OpenForRead(path), nullptr) << path;
  }
  EXPECT_EQ(fs.HostPath("c:\\ROOTLINK"), std::nullopt);
  EXPECT_EQ(Names(fs, "c:\\ROOTLINK\\ETC\\*.*", kFilesMask), "");
  EXPECT_EQ(Names(fs, "c:\\OUTDIR\\*.*", kFilesMask), "");
  // Links that stay inside are passed, relative or absolute.
  EXPECT_EQ(fs.HostPath("c:\\IN\\F.TXT"), tree.Path("drive/in/f.txt"));
  EXPECT_EQ(Names(fs, "c:\\ABSIN\\*.*", kFilesMask), "f.txt|");
  EXPECT_NE(fs.OpenForRead("c:\\TOF.TXT"), nullptr);
  // The listing holds the link to a file inside, not the one to a file outside.
  EXPECT_EQ(Names(fs, "c:\\*.*", kFilesMask), "near.txt|tof.txt|");
  EXPECT_EQ(WalkFiles(fs, "c:\\", "*.*"),
            (std::vector<std::string>{"c:\\near.txt", "c:\\tof.txt", "c:\\inside\\f.txt"}));
}

// A sibling of the drive's directory whose name begins with the drive's own is outside it:
// a link into it names nothing and is not listed, relative or absolute, to a directory or a
// file.
TEST_F(DriveBoundaryTest, ASiblingWhoseNameBeginsWithTheDrivesIsOutside) {
  tree.Dir("drive-private");
  tree.File("drive-private/secret.txt", "secret");
  tree.Link("../drive-private", "drive/private");
  tree.Link(tree.Path("drive-private"), "drive/absprivate");
  tree.Link("../drive-private/secret.txt", "drive/secret.txt");
  tree.Link(tree.Path("drive-private/secret.txt"), "drive/abssecret.txt");
  PosixFileSystem fs({{'c', Drive()}});

  for (const char* path : {"c:\\PRIVATE\\SECRET.TXT", "c:\\ABSPRIVATE\\SECRET.TXT",
                           "c:\\SECRET.TXT", "c:\\ABSSECRET.TXT"}) {
    EXPECT_EQ(fs.HostPath(path), std::nullopt) << path;
    EXPECT_EQ(fs.OpenForRead(path), nullptr) << path;
  }
  for (const char* path : {"c:\\PRIVATE", "c:\\ABSPRIVATE", "c:\\PRIVATE\\"}) {
    EXPECT_EQ(fs.HostPath(path), std::nullopt) << path;
  }
  EXPECT_EQ(Names(fs, "c:\\PRIVATE\\*.*", kFilesMask), "");
  EXPECT_EQ(Names(fs, "c:\\ABSPRIVATE\\*.*", kFilesMask), "");
  EXPECT_EQ(Names(fs, "c:\\*.*", kFilesMask), "");
  EXPECT_EQ(Names(fs, "c:\\*.*", kDirectoriesMask), "inside|");
  EXPECT_EQ(WalkFiles(fs, "c:\\", "*.*"), (std::vector<std::string>{"c:\\inside\\f.txt"}));
}

// A link to the drive's own directory stays inside: typed paths pass through it, though the
// walk, which enters no link, does not loop through it.
TEST_F(DriveBoundaryTest, ALinkToTheDrivesRootLeadsInside) {
  tree.File("drive/top.txt", "top");
  tree.Link(".", "drive/self");
  tree.Link("../drive", "drive/up");
  tree.Link(Drive(), "drive/abs");
  tree.Link("..", "drive/inside/back");
  PosixFileSystem fs({{'c', Drive()}});
  struct Case {
    const char* dos;  // the link's directory, as typed
    const char* host;
  };
  const Case cases[] = {
      {"c:\\SELF\\", "drive/self"},
      {"c:\\UP\\", "drive/up"},
      {"c:\\ABS\\", "drive/abs"},
      {"c:\\INSIDE\\BACK\\", "drive/inside/back"},
  };
  for (const Case& c : cases) {
    const std::string dos = c.dos;
    EXPECT_EQ(fs.HostPath(dos + "INSIDE\\F.TXT"), tree.Path(c.host + std::string("/inside/f.txt")))
        << c.dos;
    EXPECT_EQ(Names(fs, dos + "*.*", kFilesMask), "top.txt|") << c.dos;
    EXPECT_NE(fs.OpenForRead(dos + "TOP.TXT"), nullptr) << c.dos;
  }
  EXPECT_EQ(WalkFiles(fs, "c:\\", "*.*"),
            (std::vector<std::string>{"c:\\top.txt", "c:\\inside\\f.txt"}));
}

// ".." after a link takes back the link's own component, not the target's parent: a path
// never reaches through a link into what lies beside or above its target.
TEST_F(DriveBoundaryTest, DotDotAfterALinkTakesBackTheLink) {
  tree.Dir("drive/inside/sub");
  tree.File("drive/inside/sub/s.txt", "sub");
  tree.File("drive/top.txt", "top");
  tree.Dir("outside/sub");
  tree.Link("inside/sub", "drive/tosub");
  tree.Link("../outside/sub", "drive/tooutside");
  PosixFileSystem fs({{'c', Drive()}});
  struct Case {
    const char* dos;
    std::optional<std::string> host;
  };
  const Case cases[] = {
      {"c:\\TOSUB\\S.TXT", tree.Path("drive/tosub/s.txt")},
      {"c:\\TOSUB\\..\\TOP.TXT", tree.Path("drive/top.txt")},
      {"c:\\TOSUB\\..\\F.TXT", std::nullopt},  // the target's parent holds f.txt
      {"c:\\TOSUB\\..\\INSIDE\\F.TXT", tree.Path("drive/inside/f.txt")},
      {"c:\\TOOUTSIDE\\..\\TOP.TXT", tree.Path("drive/top.txt")},
      {"c:\\TOOUTSIDE\\..\\SECRET.TXT", std::nullopt},  // the target's parent holds secret.txt
      {"c:\\TOOUTSIDE\\..\\..\\OUTSIDE\\SECRET.TXT", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fs.HostPath(c.dos), c.host) << c.dos;
    EXPECT_EQ(fs.OpenForRead(c.dos) != nullptr, c.host.has_value()) << c.dos;
  }
  EXPECT_EQ(Names(fs, "c:\\TOSUB\\..\\*.*", kFilesMask), "top.txt|");
  EXPECT_EQ(Names(fs, "c:\\TOOUTSIDE\\..\\*.*", kFilesMask), "top.txt|");
  EXPECT_EQ(Names(fs, "c:\\TOOUTSIDE\\..\\..\\OUTSIDE\\*.*", kFilesMask), "");
}

// A directory of the drive and a link to a directory outside it trade places while the drive
// is walked: no walk may list a file of the outside directory. First one exchange at each
// directory a walk enters in turn, then walks each run while the other side exchanges them
// over and over; the two sides meet at the start and the end of every walk.
TEST_F(DriveBoundaryTest, ADirectorySwappedForALinkDuringAWalkLeadsNowhere) {
  tree.Dir("drive/victim");
  tree.File("drive/victim/v.txt");
  tree.Link("../outside", "drive/swap");
  const std::string victim = tree.Path("drive/victim"), swap = tree.Path("drive/swap");
  auto exchange = [&] {
    return ::renameat2(AT_FDCWD, victim.c_str(), AT_FDCWD, swap.c_str(), RENAME_EXCHANGE) == 0;
  };
  if (!exchange()) GTEST_SKIP() << "renameat2(RENAME_EXCHANGE) is not supported here";
  std::string leak;  // the first file of the outside listed, and by which walk
  auto walk = [&](const std::string& which, const std::function<void(std::size_t)>& onEnter) {
    PosixFileSystem fs({{'c', Drive()}});
    for (const std::string& file : WalkFiles(fs, "c:\\", "*.*", onEnter)) {
      if (leak.empty() && file.find("secret") != std::string::npos) leak = file + " in " + which;
    }
  };

  for (int at = 0; at < 4; ++at) {
    int entered = 0;
    walk("the walk exchanging at directory " + std::to_string(at), [&](std::size_t) {
      if (entered++ == at) exchange();
    });
  }
  walk("the walk exchanging at every directory", [&](std::size_t) { exchange(); });

  constexpr int kRacedWalks = 1000;
  std::binary_semaphore go{0}, exchanging{0}, stopped{0};
  std::atomic<bool> walkDone{false}, quit{false};
  std::thread swapper([&] {
    for (;;) {
      go.acquire();
      if (quit) return;
      exchange();
      exchanging.release();
      while (!walkDone) exchange();
      stopped.release();
    }
  });
  for (int i = 0; i < kRacedWalks && leak.empty(); ++i) {
    walkDone = false;
    go.release();
    exchanging.acquire();  // the walk starts with the exchanges under way
    walk("raced walk " + std::to_string(i), {});
    walkDone = true;
    stopped.acquire();
  }
  quit = true;
  go.release();
  swapper.join();
  EXPECT_EQ(leak, "");
}

// A directory the walk has listed, swapped for a link to another directory of the drive
// before the walk enters it, is not entered, whatever paths were resolved in between (a
// handler running during the walk resolves its own).
TEST_F(DriveBoundaryTest, ADirectorySwappedForALinkInsideIsNotEnteredWhateverCameBetween) {
  tree.Dir("drive/a");
  tree.Dir("drive/a/victim");
  tree.File("drive/a/victim/v.txt");
  tree.Dir("drive/other");
  tree.Dir("drive/other/deeper");
  // What comes between the listing and the entering.
  const std::pair<const char*, std::function<void(PosixFileSystem&)>> between[] = {
      {"nothing", [](PosixFileSystem&) {}},
      {"another path",
       [](PosixFileSystem& fs) { EXPECT_NE(fs.HostPath("c:\\OTHER\\DEEPER\\"), std::nullopt); }},
      {"the drive's root",
       [](PosixFileSystem& fs) { EXPECT_NE(fs.HostPath("c:\\"), std::nullopt); }},
      {"another drive", [](PosixFileSystem& fs) { EXPECT_NE(fs.HostPath("d:\\"), std::nullopt); }},
      {"another search of the same directory",
       [](PosixFileSystem& fs) { EXPECT_NE(Names(fs, "c:\\a\\*.*", kFilesMask), "?"); }},
  };
  for (const auto& [what, act] : between) {
    PosixFileSystem fs({{'c', Drive()}, {'d', tree.Path("outside")}});
    FindRecord outer;
    ASSERT_TRUE(fs.FindFirst("c:\\a\\*.*", kDirectoriesMask, outer));
    while (outer.name != "victim") {
      ASSERT_TRUE(fs.FindNext(outer)) << what;
    }
    ASSERT_EQ(::rename(tree.Path("drive/a/victim").c_str(), tree.Path("drive/moved").c_str()), 0);
    tree.Link("../inside", "drive/a/victim");
    act(fs);
    EXPECT_EQ(Names(fs, "c:\\a\\victim\\*.*", kFilesMask), "") << "after " << what;
    ASSERT_EQ(::unlink(tree.Path("drive/a/victim").c_str()), 0);
    ASSERT_EQ(::rename(tree.Path("drive/moved").c_str(), tree.Path("drive/a/victim").c_str()), 0);
  }
}

// Descriptors open in this process that stand for a FIFO.
int OpenFifos() {
  int count = 0;
  if (DIR* dir = ::opendir("/proc/self/fd")) {
    while (dirent* entry = ::readdir(dir)) {
      struct stat st {};
      if (entry->d_name[0] != '.' && ::fstatat(dirfd(dir), entry->d_name, &st, 0) == 0 &&
          S_ISFIFO(st.st_mode)) {
        ++count;
      }
    }
    ::closedir(dir);
  }
  return count;
}

TEST_F(DriveBoundaryTest, AFileReplacedAfterTheListingIsOpenedOnlyIfStillRegular) {
  tree.File("drive/fifo.txt", "was a file");
  tree.File("drive/link.txt", "was a file");
  tree.File("drive/plain.txt", "12345");
  PosixFileSystem fs({{'c', Drive()}});
  FindRecord record;
  ASSERT_TRUE(fs.FindFirst("c:\\*.TXT", kFilesMask | kDetailsLater, record));
  ASSERT_EQ(record.name, "fifo.txt");
  // Replaced once listed: by a FIFO, and by a link to a file outside the drive.
  ASSERT_EQ(::unlink(tree.Path("drive/fifo.txt").c_str()), 0);
  tree.Fifo("drive/fifo.txt");
  ASSERT_EQ(::unlink(tree.Path("drive/link.txt").c_str()), 0);
  tree.Link("../outside/secret.txt", "drive/link.txt");

  ::alarm(20);  // an open that waited for a writer would hang here
  const int fifosBefore = OpenFifos();
  EXPECT_EQ(fs.OpenFound(record), nullptr);
  EXPECT_EQ(OpenFifos(), fifosBefore);
  ::alarm(0);
  ASSERT_TRUE(fs.FindNext(record));
  ASSERT_EQ(record.name, "link.txt");
  EXPECT_EQ(fs.OpenFound(record), nullptr);
  ASSERT_TRUE(fs.FindNext(record));
  ASSERT_EQ(record.name, "plain.txt");
  auto file = fs.OpenFound(record);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(record.size, 5u);
}

// A message queue file system mounted inside a mapped drive holds queues that look like
// regular files: the walk must not enter it, nor a typed path read them.
TEST_F(DriveBoundaryTest, AMessageQueueMountIsNeverEntered) {
  tree.Dir("drive/mq");
  tree.File("drive/plain.txt");
  const int status = InChildWithMount("mqueue", tree.Path("drive/mq"), [&] {
    const mqd_t queue = ::mq_open("/trovix-test-queue", O_CREAT | O_RDWR, 0600, nullptr);
    if (queue == mqd_t(-1)) return kCannotMount;
    PosixFileSystem fs({{'c', Drive()}});
    const auto files = WalkFiles(fs, "c:\\", "*.*");
    const bool walked = files == std::vector<std::string>{"c:\\plain.txt", "c:\\inside\\f.txt"};
    const bool typed = fs.OpenForRead("c:\\mq\\trovix-test-queue") == nullptr &&
                       Names(fs, "c:\\mq\\*.*", kFilesMask).empty();
    return walked && typed ? 0 : 1;
  });
  if (status == kCannotMount) GTEST_SKIP() << "no message queue file system can be mounted here";
  EXPECT_EQ(status, 0) << "the queue's mount was entered";
}

// A drive of one file system never crosses into another one mounted inside it: the walk,
// which takes the directory pass's subdirectories unjudged, judges each as it opens it.
TEST_F(DriveBoundaryTest, ADriveOfOneFileSystemNeverEntersAnotherMountedInIt) {
  tree.Dir("drive/other");
  tree.File("drive/plain.txt");
  const int status = InChildWithMount("tmpfs", tree.Path("drive/other"), [&] {
    std::ofstream(tree.Path("drive/other/mounted.txt")) << "mounted";
    const std::vector<std::string> inside{"c:\\plain.txt", "c:\\inside\\f.txt"};
    PosixFileSystem one({{'c', Drive(), true}});
    PosixFileSystem any({{'c', Drive(), false}});
    const auto withMount = WalkFiles(any, "c:\\", "*.*");
    const bool walked = WalkFiles(one, "c:\\", "*.*") == inside && withMount.size() == 3 &&
                        withMount[2] == "c:\\other\\mounted.txt";
    return walked ? 0 : 1;
  });
  if (status == kCannotMount) GTEST_SKIP() << "no tmpfs can be mounted here";
  EXPECT_EQ(status, 0) << "the walk crossed into the mounted file system";
}

}  // namespace
}  // namespace trovix
