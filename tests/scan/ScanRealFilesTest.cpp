// The content scan over the POSIX file services: real reads, files that vanish or cannot be
// read by the user, and FIFOs that must never be opened.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <random>
#include <string>

#include "HeadlessForm.h"
#include "ReferenceScan.h"
#include "TempTree.h"
#include "engine/DriveSelection.h"
#include "platform/posix/PosixFileSystem.h"

namespace trovix::testing {
namespace {

// A temporary tree as drive c.
struct RealDrive {
  TempTree tree;
  PosixFileSystem fs{std::vector<MappedDrive>{{'c', tree.root(), false}}};
};

class RealScanTest : public ::testing::Test, protected RealDrive, protected HeadlessForm {
 protected:
  RealScanTest() : HeadlessForm(fs) {}

  ScanOutcome Scan(const std::string& dosPath, const char* pattern) {
    list.ClearList();
    engine.Pattern = std::make_unique<TRegexp>(pattern);
    engine.DisplayFoundText = 1;
    engine.SearchState = SearchStateValue::Searching;
    ScanOutcome out;
    out.found = engine.ScanFile(dosPath, 0);
    for (int i = 0; i < list.Count(); ++i) out.entries.push_back(list.GetString(i));
    return out;
  }
};

TEST_F(RealScanTest, ReadsFilesAsTheLineScanDoes) {
  tree.File("dos.txt", "abc\r\nxx struct stat\r\n");
  EXPECT_EQ(Scan("c:\\DOS.TXT", "struct"), (ScanOutcome{true, {"--->xx struct stat"}}));

  std::mt19937 rng(7);
  std::uniform_int_distribution<int> byte(0, 255);
  std::string content;
  while (content.size() < 1500000) {
    content += "some text with struct stat in it\r\n";
    for (int i = byte(rng) * 4; i > 0; --i) content += char(byte(rng) | 1);
  }
  tree.File("big.bin", content);
  const TRegexp pattern("struct stat");
  EXPECT_EQ(Scan("c:\\big.bin", "struct stat"), ReferenceScan(content, pattern, true, true));
}

TEST_F(RealScanTest, VanishedFileIsReported) {
  tree.File("gone.txt", "x\n");
  ::unlink(tree.Path("gone.txt").c_str());  // as if removed after the walk delivered it
  EXPECT_EQ(Scan("c:\\gone.txt", "x"), (ScanOutcome{false, {}}));
  ASSERT_EQ(window.boxes.size(), 1u);
  EXPECT_EQ(window.boxes[0].text, "Unable to open C:\\GONE.TXT");
  EXPECT_EQ(window.boxes[0].caption, "File Error");
}

// A FIFO named like a match is never listed by the walk nor opened by a scan, so nothing
// blocks on it.
TEST_F(RealScanTest, FifoNamedLikeAMatchIsNeverOpened) {
  tree.Fifo("a.txt");
  tree.File("b.txt", "x\n");
  FillDrivesList(drives, fs);
  for (int i = 0; i < drives.Count(); ++i) drives.SetSel(i, drives.GetString(i) == "[-c-]");
  fileSpec.text = "*.TXT";
  searchText.text = "x";
  engine.CmSearch();
  EXPECT_EQ(status.message, "Search complete...1 file(s) found in 0 second(s)");
  EXPECT_TRUE(window.boxes.empty());

  EXPECT_EQ(Scan("c:\\a.txt", "x"), (ScanOutcome{false, {}}));
  ASSERT_EQ(window.boxes.size(), 1u);
  EXPECT_EQ(window.boxes[0].text, "Unable to open C:\\A.TXT");
}

// Root reads any file, so the scan runs in a child that has become an unprivileged user.
TEST_F(RealScanTest, UnreadableFileIsReportedAndNotCounted) {
  tree.File("secret.txt", "x\n", 0000);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(10);
    const ScanOutcome out = Scan("c:\\secret.txt", "x");
    const bool reported = window.boxes.size() == 1 &&
                          window.boxes[0].text == "Unable to open C:\\SECRET.TXT" &&
                          window.boxes[0].caption == "File Error";
    ::_exit(out.found ? 11 : reported ? 0 : 12);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "10: no user to become, 11: counted, 12: not reported";
}

}  // namespace
}  // namespace trovix::testing
