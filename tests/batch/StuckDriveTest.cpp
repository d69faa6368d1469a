// trovix-search on a FUSE drive that stops answering: every request on one file hangs until
// the test lets it go. Ctrl+C ends the search without waiting for a thread held there, and a
// second Ctrl+C ends a walk held there itself; what was listed is written either way.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "BatchSupport.h"

namespace {

using namespace batch_test;

// The tree seen through the FUSE view with a hang on HANG.TXT, mounted while it lives.
class HangingDrive {
 public:
  // Why the drive cannot be had here; empty when it is mounted.
  std::string problem;

  explicit HangingDrive(const Tree& tree) {
    if (std::strlen(TROVIX_LATENCY_FS) == 0) {
      problem = "built without libfuse3";
      return;
    }
    if (access("/dev/fuse", R_OK | W_OK) != 0 || access("/usr/bin/fusermount3", X_OK) != 0) {
      problem = "no /dev/fuse or fusermount3 here";
      return;
    }
    char place[] = "/tmp/trovix-mount-XXXXXX";
    mountPoint_ = mkdtemp(place);
    int notify[2], release[2];
    if (pipe2(notify, O_CLOEXEC) != 0 || pipe2(release, O_CLOEXEC) != 0) {
      problem = "no pipes";
      return;
    }
    notify_ = notify[0];
    release_ = release[1];
    const pid_t pid = fork();
    if (pid == 0) {
      // The view keeps the notice's writing end and the release's reading end, and nothing of
      // the test's: the release comes when the test closes its end.
      dup2(notify[1], 3);
      dup2(release[0], 4);
      execl(TROVIX_LATENCY_FS, TROVIX_LATENCY_FS, "--delay-us", "0", "--hang", "HANG.TXT", "3", "4",
            tree.root().c_str(), mountPoint_.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(notify[1]);
    close(release[0]);
    // The view forks into the background once it is mounted.
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
      problem = "FUSE cannot be mounted here";
      return;
    }
    mounted_ = true;
  }

  ~HangingDrive() {
    Release();
    if (notify_ >= 0) close(notify_);
    if (mounted_) {
      std::system(("fusermount3 -u '" + mountPoint_ + "' || fusermount3 -uz '" + mountPoint_ + "'")
                      .c_str());
    }
    if (!mountPoint_.empty()) rmdir(mountPoint_.c_str());
  }
  HangingDrive(const HangingDrive&) = delete;
  HangingDrive& operator=(const HangingDrive&) = delete;

  std::string Drive() const { return "TROVIX_DRIVE_C=" + mountPoint_; }

  // Waits for the first request on HANG.TXT; answers the id of the thread that made it, or 0
  // after kWaitLimit.
  pid_t WaitForHang() {
    std::string line;
    pollfd waiting{notify_, POLLIN, 0};
    while (line.find('\n') == std::string::npos) {
      if (poll(&waiting, 1, int(std::chrono::milliseconds(kWaitLimit).count())) <= 0) return 0;
      char buffer[64];
      const ssize_t n = read(notify_, buffer, sizeof buffer);
      if (n <= 0) return 0;
      line.append(buffer, std::size_t(n));
    }
    return pid_t(std::atoi(line.c_str()));
  }

  // Every request held now or later goes on.
  void Release() {
    if (release_ >= 0) close(release_);
    release_ = -1;
  }

 private:
  std::string mountPoint_;
  bool mounted_ = false;
  int notify_ = -1;
  int release_ = -1;
};

// 200 files F000.TXT to F199.TXT holding "hit", then HANG.TXT, then 100 more in a
// subdirectory.
void HangAfter200(Tree& tree) {
  for (int i = 0; i < 200; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "F%03d.TXT", i);
    tree.File(name, "hit\n");
  }
  tree.File("HANG.TXT", "hit\n");
  tree.Dir("SUB");
  for (int i = 0; i < 100; ++i) tree.File("SUB/G" + std::to_string(100 + i) + ".TXT", "hit\n");
}

// Waits until `pid` has taken the `signalNumber` sent to it, which nothing it writes tells:
// a second one sent before would merge with it. False after kWaitLimit.
bool WaitUntilTaken(pid_t pid, int signalNumber) {
  const auto deadline = std::chrono::steady_clock::now() + kWaitLimit;
  while (Pending(pid, signalNumber)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    sched_yield();
  }
  return true;
}

// Reads both streams to their end while the program is still held by the drive: answers
// false when they are not both closed within kWaitLimit.
bool ReadToTheEnd(Child& child) {
  bool outOpen = true, errOpen = true;
  const auto deadline = std::chrono::steady_clock::now() + kWaitLimit;
  while (outOpen || errOpen) {
    pollfd streams[2] = {{outOpen ? child.out : -1, POLLIN, 0},
                         {errOpen ? child.err : -1, POLLIN, 0}};
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || poll(streams, 2, int(left.count())) <= 0) return false;
    for (auto [stream, open, text] : {std::tuple{streams[0], &outOpen, &child.outRead},
                                      std::tuple{streams[1], &errOpen, &child.errRead}}) {
      if (!*open || stream.revents == 0) continue;
      char buffer[65536];
      const ssize_t n = read(stream.fd, buffer, sizeof buffer);
      if (n > 0) text->append(buffer, std::size_t(n));
      if (n == 0) *open = false;
    }
  }
  return true;
}

// The paths of a list's entries, in order.
std::vector<std::string> Entries(const std::string& list) {
  std::vector<std::string> entries;
  for (std::size_t at = 0; (at = list.find("\t\tC:\\", at)) != std::string::npos;) {
    const std::size_t end = list.find("\r\n", at);
    if (end == std::string::npos) break;
    entries.push_back(list.substr(at + 2, end - at - 2));
    at = end;
  }
  return entries;
}

TEST(StuckDrive, CtrlCEndsTheSearchWithoutTheThreadHeldInARequest) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {"names", {"--jobs", "16", "-d", "c", "*.TXT"}},
      {"content", {"--jobs", "16", "-d", "c", "-t", "hit", "*.TXT"}},
  };
  for (const Case& c : cases) {
    Tree tree;
    HangAfter200(tree);
    HangingDrive drive(tree);
    if (!drive.problem.empty()) GTEST_SKIP() << drive.problem;
    Child child = Spawn(c.args, {drive.Drive()});
    const pid_t asker = drive.WaitForHang();
    ASSERT_NE(asker, 0) << c.name << ": nothing asked for HANG.TXT";
    // A worker asked, not the walk: the case this is about.
    ASSERT_NE(asker, child.pid) << c.name;
    kill(child.pid, SIGINT);
    // Everything is written and both streams closed while the request still hangs.
    ASSERT_TRUE(ReadToTheEnd(child)) << c.name << ": " << child.errRead;
    const std::vector<std::string> entries = Entries(child.outRead);
    EXPECT_EQ(child.outRead.rfind("Search File Spec: *.TXT\r\n", 0), 0u) << c.name;
    EXPECT_EQ(
        LastLine(child.errRead)
            .rfind("Search stopped..." + std::to_string(entries.size()) + " file(s) found in ", 0),
        0u)
        << c.name << ": " << child.errRead;
    EXPECT_LE(entries.size(), 200u) << c.name;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      char expected[32];
      std::snprintf(expected, sizeof expected, "C:\\F%03zu.TXT", i);
      EXPECT_EQ(entries[i], expected) << c.name;
    }
    // The system lets the program go once the request returns.
    drive.Release();
    int status = 0;
    ASSERT_EQ(waitpid(child.pid, &status, 0), child.pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << c.name << ": " << status;
    close(child.out);
    close(child.err);
  }
}

TEST(StuckDrive, ASecondCtrlCEndsAWalkHeldInItsOwnRequest) {
  Tree tree;
  HangAfter200(tree);
  HangingDrive drive(tree);
  if (!drive.problem.empty()) GTEST_SKIP() << drive.problem;
  Child child = Spawn({"--jobs", "1", "-d", "c", "*.TXT"}, {drive.Drive()});
  ASSERT_EQ(drive.WaitForHang(), child.pid);
  // The first Ctrl+C stops a search that cannot get to its next step; once it is taken, the
  // second ends the program.
  kill(child.pid, SIGINT);
  ASSERT_TRUE(WaitUntilTaken(child.pid, SIGINT));
  kill(child.pid, SIGINT);
  ASSERT_TRUE(ReadToTheEnd(child)) << child.errRead;
  // Every file before the one that hangs was listed, and nothing after it.
  const std::vector<std::string> entries = Entries(child.outRead);
  ASSERT_EQ(entries.size(), 200u);
  EXPECT_EQ(entries.back(), "C:\\F199.TXT");
  EXPECT_EQ(child.errRead, "");
  drive.Release();
  int status = 0;
  ASSERT_EQ(waitpid(child.pid, &status, 0), child.pid);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
  close(child.out);
  close(child.err);
}

}  // namespace
