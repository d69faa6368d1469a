// A drive never leads out of its directory: not through a typed path, not through a link
// listed in it, not through a directory swapped for a link while a walk runs; and a file
// the walk listed is opened only while it is still a regular file.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <mqueue.h>
#include <sched.h>
#include <stdio.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

#include "TempTree.h"
#include "Walk.h"
#include "platform/posix/PosixFileSystem.h"

namespace trovix {
namespace {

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
  EXPECT_EQ(Names(fs, "c:\\*.*", kFilesMask), "tof.txt|");
  EXPECT_EQ(WalkFiles(fs, "c:\\", "*.*"),
            (std::vector<std::string>{"c:\\tof.txt", "c:\\inside\\f.txt"}));
}

// A directory of the drive and a link to a directory outside it trade places over and over
// while the drive is walked: no walk may list a file of the outside directory.
TEST_F(DriveBoundaryTest, ADirectorySwappedForALinkDuringAWalkLeadsNowhere) {
  tree.Dir("drive/victim");
  tree.File("drive/victim/v.txt");
  tree.Link("../outside", "drive/swap");
  const std::string victim = tree.Path("drive/victim"), swap = tree.Path("drive/swap");
  std::atomic<bool> done{false};
  std::atomic<long> swaps{0};
  std::thread swapper([&] {
    while (!done) {
      if (::renameat2(AT_FDCWD, victim.c_str(), AT_FDCWD, swap.c_str(), RENAME_EXCHANGE) != 0) {
        break;
      }
      ++swaps;
    }
  });
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  int walks = 0;
  while (std::chrono::steady_clock::now() < until) {
    PosixFileSystem fs({{'c', Drive()}});
    for (const std::string& file : WalkFiles(fs, "c:\\", "*.*")) {
      ASSERT_EQ(file.find("secret"), std::string::npos) << file << " after " << walks << " walks";
    }
    ++walks;
  }
  done = true;
  swapper.join();
  if (swaps == 0) GTEST_SKIP() << "renameat2(RENAME_EXCHANGE) is not supported here";
  EXPECT_GT(walks, 10);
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

// Puts this process in mount and IPC namespaces of its own, as a user namespace's root when
// not privileged; false when the system allows neither.
bool OwnNamespaces() {
  if (::unshare(CLONE_NEWNS | CLONE_NEWIPC) != 0) {
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS | CLONE_NEWIPC) != 0) return false;
    std::ofstream("/proc/self/setgroups") << "deny";
    std::ofstream("/proc/self/uid_map") << "0 " << uid << " 1";
    std::ofstream("/proc/self/gid_map") << "0 " << gid << " 1";
  }
  return ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

// A message queue file system mounted inside a mapped drive holds queues that look like
// regular files: the walk must not enter it, nor a typed path read them.
TEST_F(DriveBoundaryTest, AMessageQueueMountIsNeverEntered) {
  tree.Dir("drive/mq");
  tree.File("drive/plain.txt");
  const pid_t child = ::fork();
  if (child == 0) {
    if (!OwnNamespaces() ||
        ::mount("mqueue", tree.Path("drive/mq").c_str(), "mqueue", 0, nullptr) != 0) {
      ::_exit(77);
    }
    const mqd_t queue = ::mq_open("/trovix-test-queue", O_CREAT | O_RDWR, 0600, nullptr);
    if (queue == mqd_t(-1)) ::_exit(77);
    PosixFileSystem fs({{'c', Drive()}});
    const auto files = WalkFiles(fs, "c:\\", "*.*");
    const bool walked = files == std::vector<std::string>{"c:\\plain.txt", "c:\\inside\\f.txt"};
    const bool typed = fs.OpenForRead("c:\\mq\\trovix-test-queue") == nullptr &&
                       Names(fs, "c:\\mq\\*.*", kFilesMask).empty();
    ::_exit(walked && typed ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no message queue file system can be mounted here";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the queue's mount was entered";
}

}  // namespace
}  // namespace trovix
