// trovix-search while it lists: entries reaching a reader as the search goes, a reader that
// goes away, and Ctrl+C, once, twice or ignored.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "BatchSupport.h"

namespace {

using namespace batch_test;

// Waits until the program has taken its first SIGINT: it then catches SIGINT no more (the
// second gets the default action). False after ten seconds.
bool WaitUntilInterruptHandled(pid_t pid) {
  for (int i = 0; i < 10000; ++i) {
    FILE* status = fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
    if (status == nullptr) return false;
    char line[256];
    unsigned long long caught = ~0ull;
    while (fgets(line, sizeof line, status) != nullptr) {
      if (std::strncmp(line, "SigCgt:", 7) == 0) caught = std::strtoull(line + 7, nullptr, 16);
    }
    fclose(status);
    if ((caught & (1ull << (SIGINT - 1))) == 0) return true;
    usleep(1000);
  }
  return false;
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
  ASSERT_TRUE(WaitForBytes(child.out, 1024));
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
  ASSERT_TRUE(WaitForBytes(child.out, 1024));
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
Launch StuckOnMessages(Tree& tree) {
  for (int i = 0; i < 300; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "F%04d.txt", i);
    tree.File(name, "hit\n");
    std::snprintf(name, sizeof name, "F%04dU.txt", i);
    tree.File(name, "hit\n");
    chmod((tree.root() + "/" + name).c_str(), 0);
  }
  Launch stuck = SmallPipe(true);
  stuck.asUser = geteuid() == 0 ? 65534 : 0;  // root would read them
  return stuck;
}

TEST(Batch, AnInterruptIgnoredAtStartStaysIgnored) {
  Tree tree;
  Launch launch = StuckOnMessages(tree);
  launch.ignoreInterrupt = true;
  Child child = Spawn({"-d", "c", "-t", "hit", "*.TXT"}, {tree.Drive()}, launch);
  ASSERT_TRUE(WaitForBytes(child.err, 4096 - 40));
  kill(child.pid, SIGINT);
  const Result r = Collect(child);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(LastLine(r.err), "Search complete...300 file(s) found in 0 second(s)");
}

TEST(Batch, ASecondCtrlCInAStuckSearchLosesNothingListed) {
  // The first Ctrl+C is never acted on; the second ends the program.
  Tree tree;
  Child child = Spawn({"-d", "c", "-t", "hit", "*.TXT"}, {tree.Drive()}, StuckOnMessages(tree));
  ASSERT_TRUE(WaitForBytes(child.err, 4096 - 40));
  kill(child.pid, SIGINT);
  ASSERT_TRUE(WaitUntilInterruptHandled(child.pid));
  kill(child.pid, SIGINT);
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

}  // namespace
