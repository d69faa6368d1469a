// List files written to disk, or to a descriptor taken over: created or truncated, and
// every way a write can be lost reported.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ActionsSupport.h"
#include "TempTree.h"
#include "platform/posix/PosixOutputFiles.h"

namespace trovix {
namespace {

using testing::TempTree;

TEST(OutputFilesTest, CreatesOrTruncatesAndWritesTheBytes) {
  TempTree tree;
  PosixOutputFiles files;
  tree.File("old.vxl", std::string(1000, 'x'));
  for (const char* name : {"new.vxl", "old.vxl"}) {
    SCOPED_TRACE(name);
    auto file = files.Create(tree.Path(name));
    ASSERT_TRUE(file);
    EXPECT_TRUE(file->Write("one\r\n"));
    EXPECT_TRUE(file->Write(std::string("t\0o\r\n", 5)));
    EXPECT_TRUE(file->Close());
    EXPECT_EQ(testing::ReadFile(tree.Path(name)), std::string("one\r\nt\0o\r\n", 10));
  }
}

TEST(OutputFilesTest, NamesThatCannotBeOpenedGiveNothingAndNeverBlock) {
  TempTree tree;
  PosixOutputFiles files;
  tree.Dir("folder");
  tree.Fifo("fifo");  // nobody reads it
  tree.File("file");
  for (const std::string& name : {tree.Path("folder"), tree.Path("missing/list.vxl"),
                                  tree.Path("fifo"), tree.Path("file/list.vxl"), std::string()}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(files.Create(name));
  }
}

TEST(OutputFilesTest, AFullDeviceIsAFailedWrite) {
  PosixOutputFiles files;
  auto file = files.Create("/dev/full");
  ASSERT_TRUE(file);
  EXPECT_FALSE(file->Write("Search File Spec: *.*\r\n"));
  EXPECT_FALSE(file->Write("more"));  // once failed, it stays failed
  EXPECT_FALSE(file->Close());
}

TEST(OutputFilesTest, AnAdoptedDescriptorIsWrittenCheckedAndClosedAsAFile) {
  EXPECT_FALSE(PosixOutputFiles::Adopt(-1));

  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  auto file = PosixOutputFiles::Adopt(pipeFds[1]);
  ASSERT_TRUE(file);
  EXPECT_TRUE(file->Write("one\r\n"));
  EXPECT_TRUE(file->Close());  // the reader sees the end: the descriptor was closed
  char buffer[16];
  EXPECT_EQ(read(pipeFds[0], buffer, sizeof buffer), 5);
  EXPECT_EQ(read(pipeFds[0], buffer, sizeof buffer), 0);
  close(pipeFds[0]);

  auto full = PosixOutputFiles::Adopt(open("/dev/full", O_WRONLY | O_CLOEXEC));
  ASSERT_TRUE(full);
  EXPECT_FALSE(full->Write("entry\r\n"));
  EXPECT_FALSE(full->Close());
}

}  // namespace
}  // namespace trovix
