// trovix-search while it lists: entries reaching a reader as the search goes, a reader that
// goes away, and Ctrl+C or SIGTERM, once, twice or ignored.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "BatchSupport.h"

namespace {

using namespace batch_test;

// Sends `signalNumber` to `pid`'s main thread alone.
void SignalMainThread(pid_t pid, int signalNumber) {
  syscall(SYS_tgkill, pid, pid, signalNumber);
}

// Two Ctrl+C (or SIGTERM, `first` then `second`) that reach the program as two: a second
// SIGINT sent while the first still waits would merge with it. The first goes to the main
// thread, and a SIGSTOP behind it, which the thread takes after it (of the signals waiting for
// a thread, the lowest number is taken first). Once the program has stopped, the first signal
// has been taken, and its handler runs when the program goes on; the second, sent to the whole
// program as a terminal sends it, is sent while it is stopped.
void InterruptTwice(pid_t pid, int first = SIGINT, int second = SIGINT) {
  SignalMainThread(pid, first);
  SignalMainThread(pid, SIGSTOP);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, WUNTRACED), pid);
  ASSERT_TRUE(WIFSTOPPED(status)) << status;
  ASSERT_FALSE(Pending(pid, first));
  kill(pid, second);
  kill(pid, SIGCONT);
}

// A tree of `files` empty files F0000.TXT, F0001.TXT, ...
void ManyFiles(Tree& tree, int files) {
  for (int i = 0; i < files; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "F%04d.txt", i);
    tree.File(name);
  }
}

// The entries of a list file, checked to be F0000.TXT, F0001.TXT, ... in order; answers how
// many there are, or -1.
int CountInOrder(const std::string& list) {
  const std::string header =
      "Search File Spec: *.TXT\r\nSearch Text     : \r\n\r\nFiles found:\r\n\r\n";
  if (list.substr(0, header.size()) != header) return -1;
  int count = 0;
  for (std::size_t at = header.size(); at < list.size(); ++count) {
    char entry[64];
    std::snprintf(entry, sizeof entry, "03/07/94  14:05:08  0\t\tC:\\F%04d.TXT\r\n", count);
    if (list.compare(at, std::strlen(entry), entry) != 0) return -1;
    at += std::strlen(entry);
  }
  return count;
}

int Counted(const std::string& err) {
  const std::size_t at = err.find("Search stopped...");
  return at == std::string::npos ? -1 : std::atoi(err.c_str() + at + 17);
}

TEST(Batch, EntriesAreWrittenAsTheyAreListedAndCtrlCLosesNone) {
  Tree tree;
  ManyFiles(tree, 2000);
  Child child = Spawn({"-d", "c", "*.TXT"}, {tree.Drive()}, SmallPipe());
  ASSERT_TRUE(ReadOutput(child, 1024));
  kill(child.pid, SIGINT);
  const Result r = Collect(child);
  EXPECT_EQ(r.status, 3) << r.err;
  const int listed = CountInOrder(r.out);
  EXPECT_GT(listed, 0);
  EXPECT_LT(listed, 2000);
  EXPECT_EQ(listed, Counted(r.err)) << r.err;
}

TEST(Batch, AWriteThatFailsDuringTheSearchStopsItWithExitFour) {
  Tree tree;
  ManyFiles(tree, 2000);
  Launch launch = SmallPipe();
  launch.ignoreBrokenPipe = true;
  Child child = Spawn({"-d", "c", "*.TXT"}, {tree.Drive()}, launch);
  // The reader goes away once the search has begun to list.
  ASSERT_TRUE(ReadOutput(child, 1024));
  close(child.out);
  child.out = -1;
  const Result r = Collect(child);
  EXPECT_EQ(r.status, 4);
  EXPECT_EQ(r.err.substr(0, 17), "Search stopped...") << r.err;
  EXPECT_EQ(LastLine(r.err), "trovix-search: the list file could not be written");
}

// 300 files holding "hit", each followed by an unreadable one whose message box goes to
// standard error. With standard error a small pipe nobody reads, the program is held in the
// middle of the search, where a Ctrl+C cannot be acted on until the pipe is read.
// `pairs` files FnnnnU.TXT that cannot be read, each after a file Fnnnn.TXT holding "hit"; the
// launch runs the program as a user that cannot read them.
Launch UnreadableAfterEach(Tree& tree, int pairs) {
  for (int i = 0; i < pairs; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "F%04d.txt", i);
    tree.File(name, "hit\n");
    std::snprintf(name, sizeof name, "F%04dU.txt", i);
    tree.File(name, "hit\n");
    chmod((tree.root() + "/" + name).c_str(), 0);
  }
  Launch launch;
  launch.asUser = geteuid() == 0 ? 65534 : 0;  // root would read them
  return launch;
}

Launch StuckOnMessages(Tree& tree) {
  Launch stuck = UnreadableAfterEach(tree, 300);
  stuck.errPipeSize = SmallPipe(true).errPipeSize;
  return stuck;
}
// The length of the line of the box an unreadable file FnnnnU.TXT gives.
constexpr std::size_t kBoxLine = sizeof "File Error: Unable to open C:\\F0000U.TXT\n" - 1;

// Waits until a program started on StuckOnMessages can get to no pump any more: it has
// written the entry of the file before the box that no longer fits the pipe, which leaves
// nothing to do but write that box.
bool HeldOnMessages(Child& child) {
  return ReadUntil(child, Stream::kOut, [](const Child& c) {
    int waiting = 0;
    if (ioctl(c.err, FIONREAD, &waiting) != 0 || std::size_t(waiting) + kBoxLine <= 4096) {
      return false;
    }
    std::size_t entries = 0;
    for (std::size_t at = 0; (at = c.outRead.find("\t\tC:\\F", at)) != std::string::npos; ++at) {
      ++entries;
    }
    return entries == std::size_t(waiting) / kBoxLine + 1;
  });
}

TEST(Batch, AnInterruptIgnoredAtStartStaysIgnored) {
  Tree tree;
  Launch launch = StuckOnMessages(tree);
  launch.ignoreInterrupt = true;
  Child child = Spawn({"-d", "c", "-t", "hit", "*.TXT"}, {tree.Drive()}, launch);
  ASSERT_TRUE(ReadErrors(child, 4096 - 40));
  kill(child.pid, SIGINT);
  const Result r = Collect(child);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(LastLine(r.err), "Search complete...300 file(s) found in 0 second(s)");
}

TEST(Batch, ASecondCtrlCInAStuckSearchLosesNothingListed) {
  // The first Ctrl+C is never acted on; the second ends the program.
  Tree tree;
  Child child = Spawn({"-d", "c", "-t", "hit", "*.TXT"}, {tree.Drive()}, StuckOnMessages(tree));
  ASSERT_TRUE(HeldOnMessages(child));
  ASSERT_NO_FATAL_FAILURE(InterruptTwice(child.pid));
  // Gone before anything is read, so the box it was writing never arrives.
  int status = 0;
  ASSERT_EQ(waitpid(child.pid, &status, 0), child.pid);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
  child.pid = 0;
  const Result r = Collect(child);
  // Each file's entry was written before the box of the unreadable file after it.
  const auto boxes = std::size_t(std::count(r.err.begin(), r.err.end(), '\n'));
  ASSERT_GT(boxes, 0u);
  std::size_t entries = 0;
  for (std::size_t at = 0; (at = r.out.find("\t\tC:\\F", at)) != std::string::npos; ++at) {
    ++entries;
  }
  EXPECT_EQ(entries, boxes + 1) << r.err;
  char last[64];
  std::snprintf(last, sizeof last, "\t\tC:\\F%04zu.TXT\r\n", boxes);
  ASSERT_GE(r.out.size(), std::strlen(last));
  EXPECT_EQ(r.out.substr(r.out.size() - std::strlen(last)), last);
}

TEST(Batch, AListLongerThanABlockComesWholeAndInOrder) {
  Tree tree;
  ManyFiles(tree, 2000);  // 76,070 bytes of entries
  const Result r = RunTrovix({"-d", "c", "*.TXT"}, {tree.Drive()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(CountInOrder(r.out), 2000);
  EXPECT_EQ(r.err, "Search complete...2000 file(s) found in 0 second(s)\n");
}

TEST(Batch, MessagesAndEntriesKeepTheirOrderOnOnePipe) {
  // As with 2>&1: each entry comes before the box of the unreadable file after it, and the
  // summary after the last entry.
  Tree tree;
  Launch launch = UnreadableAfterEach(tree, 40);
  tree.File("Z.txt", "hit\n");
  launch.errOnOut = true;
  const Result r = RunTrovix({"-d", "c", "-t", "hit", "*.TXT"}, {tree.Drive()}, launch);
  EXPECT_EQ(r.status, 0);
  std::string expected =
      "Search File Spec: *.TXT\r\nSearch Text     : hit\r\n\r\nFiles found:\r\n\r\n";
  for (int i = 0; i < 40; ++i) {
    char lines[128];
    std::snprintf(lines, sizeof lines,
                  "03/07/94  14:05:08  4\t\tC:\\F%04d.TXT\r\n"
                  "File Error: Unable to open C:\\F%04dU.TXT\n",
                  i, i);
    expected += lines;
  }
  expected += "03/07/94  14:05:08  4\t\tC:\\Z.TXT\r\n";
  expected += "Search complete...41 file(s) found in 0 second(s)\n";
  EXPECT_EQ(r.out, expected);
  EXPECT_EQ(r.err, "");
}

TEST(Batch, ASecondCtrlCDuringAWriteEndsTheProgramOnceTheWriteIsDone) {
  // The first block, 64 KiB of entries, cannot go into a pipe of 4 KiB that nobody reads:
  // the program is held in its write when both Ctrl+C come. It ends when the write is done,
  // neither repeating nor losing what that write had sent when it was cut short.
  Tree tree;
  ManyFiles(tree, 2000);
  Child child = Spawn({"-d", "c", "--jobs", "1", "*.TXT"}, {tree.Drive()}, SmallPipe());
  ASSERT_TRUE(ReadOutput(child, 1024));
  ASSERT_NO_FATAL_FAILURE(InterruptTwice(child.pid));
  const Result r = Collect(child);
  EXPECT_EQ(r.status, 128 + SIGINT) << r.err;
  EXPECT_EQ(r.err, "");
  const int listed = CountInOrder(r.out);
  EXPECT_GT(listed, 0);
  EXPECT_LT(listed, 2000);
}

// SIGTERM stops the search as Ctrl+C does: what was listed is written, in whole lines, the
// summary counts it, and then the program dies of SIGTERM. The list on a pipe that holds the
// program up, and in a file (-o) while standard error, a small pipe, holds it up.
TEST(Batch, SigtermStopsTheSearchWithWholeLinesThenEndsTheProgramByIt) {
  for (const bool intoFile : {false, true}) {
    SCOPED_TRACE(intoFile ? "list in a file" : "list on a pipe");
    Tree tree;
    std::vector<std::string> args{"-d", "c", "*.TXT"};
    const std::string listFile = tree.root() + ".list";
    Launch launch = SmallPipe();
    if (intoFile) {
      launch = UnreadableAfterEach(tree, 300);
      launch.errPipeSize = SmallPipe(true).errPipeSize;
      args = {"-d", "c", "-t", "hit", "-o", listFile, "*.TXT"};
    } else {
      ManyFiles(tree, 2000);
    }
    Child child = Spawn(args, {tree.Drive()}, launch);
    // Mid-search either way: what is still to come does not fit the pipe.
    ASSERT_TRUE(intoFile ? ReadErrors(child, 4096 - 40) : ReadOutput(child, 1024));
    kill(child.pid, SIGTERM);
    Result r = Collect(child);
    EXPECT_EQ(r.status, 128 + SIGTERM) << r.err;
    const int counted = Counted(r.err);
    if (intoFile) {
      std::ifstream in(listFile, std::ios::binary);
      r.out.assign(std::istreambuf_iterator<char>(in), {});
      std::remove(listFile.c_str());
      const std::string header =
          "Search File Spec: *.TXT\r\nSearch Text     : hit\r\n\r\nFiles found:\r\n\r\n";
      ASSERT_EQ(r.out.substr(0, header.size()), header);
      std::string expected = header;
      for (int i = 0; i < counted; ++i) {
        char entry[64];
        std::snprintf(entry, sizeof entry, "03/07/94  14:05:08  4\t\tC:\\F%04d.TXT\r\n", i);
        expected += entry;
      }
      EXPECT_EQ(r.out, expected) << r.err;
      EXPECT_GT(counted, 0) << r.err;
      EXPECT_LT(counted, 300) << r.err;
    } else {
      const int listed = CountInOrder(r.out);
      EXPECT_GT(listed, 0);
      EXPECT_LT(listed, 2000);
      EXPECT_EQ(listed, counted) << r.err;
    }
  }
}

// While the program is held in the write of its first block, a first and a second stopping
// signal, each SIGINT or SIGTERM: it ends once the write is done, of the second one, with what
// that write sent whole.
TEST(Batch, ASecondStoppingSignalDuringAWriteEndsTheProgramByIt) {
  const std::pair<int, int> pairs[] = {{SIGTERM, SIGTERM}, {SIGINT, SIGTERM}, {SIGTERM, SIGINT}};
  for (const auto& [first, second] : pairs) {
    SCOPED_TRACE(std::string(strsignal(first)) + " then " + strsignal(second));
    Tree tree;
    ManyFiles(tree, 2000);
    Child child = Spawn({"-d", "c", "--jobs", "1", "*.TXT"}, {tree.Drive()}, SmallPipe());
    ASSERT_TRUE(ReadOutput(child, 1024));
    ASSERT_NO_FATAL_FAILURE(InterruptTwice(child.pid, first, second));
    const Result r = Collect(child);
    EXPECT_EQ(r.status, 128 + second) << r.err;
    EXPECT_EQ(r.err, "");
    const int listed = CountInOrder(r.out);
    EXPECT_GT(listed, 0);
    EXPECT_LT(listed, 2000);
  }
}

// Each stopping signal ignored at start stays ignored, and the other still stops the search:
// the window's handler is had through whichever is not ignored.
TEST(Batch, AStoppingSignalIgnoredAtStartLeavesTheOtherActing) {
  struct Case {
    bool ignoreInterrupt;
    bool ignoreTerminate;
    int sent;
    int status;  // the exit status, or 128 and the signal the program died of
  };
  const Case cases[] = {
      {false, true, SIGTERM, 0},              // ignored: the search completes
      {true, false, SIGTERM, 128 + SIGTERM},  // stops it though SIGINT is ignored
      {false, true, SIGINT, 3},               // stops it though SIGTERM is ignored
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("sent ") + strsignal(c.sent));
    Tree tree;
    Launch launch = StuckOnMessages(tree);
    launch.ignoreInterrupt = c.ignoreInterrupt;
    launch.ignoreTerminate = c.ignoreTerminate;
    Child child = Spawn({"-d", "c", "-t", "hit", "*.TXT"}, {tree.Drive()}, launch);
    ASSERT_TRUE(ReadErrors(child, 4096 - 40));
    kill(child.pid, c.sent);
    const Result r = Collect(child);
    EXPECT_EQ(r.status, c.status) << r.err;
    if (c.status == 0) {
      EXPECT_EQ(LastLine(r.err), "Search complete...300 file(s) found in 0 second(s)");
    } else {
      EXPECT_EQ(LastLine(r.err).substr(0, 17), "Search stopped...") << r.err;
      ASSERT_GE(r.out.size(), 2u);
      EXPECT_EQ(r.out.substr(r.out.size() - 2), "\r\n");
    }
  }
}

}  // namespace
