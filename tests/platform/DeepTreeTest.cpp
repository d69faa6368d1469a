// Deep trees: a walk keeps only a budget of directories open however deep it goes, reopens
// the closed ones when it climbs back, never enters a directory swapped in meanwhile, and
// leaves nothing open once its records are gone.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>

#include "HeadlessForm.h"
#include "OpenDescriptors.h"
#include "ScriptedSource.h"
#include "SmallStack.h"
#include "TempTree.h"
#include "Walk.h"
#include "engine/DriveSelection.h"
#include "engine/ReadAheadPlan.h"
#include "platform/posix/PosixFileSystem.h"

namespace trovix {
namespace {

using testing::OpenDescriptors;

using testing::HeadlessForm;
using testing::ScriptedSource;
using testing::TempTree;
using testing::WalkFiles;

std::string Repeat(const std::string& piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(DeepTree, ATenThousandLevelChainIsWalkedWithinTheDescriptorBudget) {
  constexpr int kDepth = 10000;
  TempTree tree;
  tree.Chain("", kDepth, "a", "leaf.txt");
  const std::size_t before = OpenDescriptors();
  std::size_t most = 0;
  // On a small stack, so that the file services' levels (opened, reopened, released) may
  // not recurse either.
  testing::RunOnSmallStack([&] {
    PosixFileSystem fs({{'c', tree.root()}});
    const auto files = WalkFiles(fs, "c:\\", "*.TXT", [&](std::size_t depth) {
      if (depth % 250 == 0) most = std::max(most, OpenDescriptors());
    });
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0], "c:\\" + Repeat("a\\", kDepth) + "leaf.txt");
    EXPECT_EQ(fs.HostPath(files[0]), tree.root() + "/" + Repeat("a/", kDepth) + "leaf.txt");
    EXPECT_EQ(fs.OpenDirectoryCount(), 0u);
  });
  EXPECT_LE(most, before + PosixFileSystem::kDefaultDescriptorBudget + 1);
  EXPECT_GT(most, before);
  EXPECT_EQ(OpenDescriptors(), before);
}

// A chain of `depth` directories "a", each level also holding f.txt and a directory z with
// z.txt: climbing back out of the chain, each level's directory pass must look at z.
void ForkedChain(const TempTree& tree, int depth) {
  std::string path;
  for (int level = 0; level <= depth; ++level) {
    tree.File(path + "f.txt");
    tree.Dir(path + "z");
    tree.File(path + "z/z.txt");
    if (level < depth) {
      tree.Dir(path + "a");
      path += "a/";
    }
  }
}

std::vector<std::string> ForkedChainFiles(int depth) {
  std::vector<std::string> out;
  for (int level = 0; level <= depth; ++level) {
    out.push_back("c:\\" + Repeat("a\\", level) + "f.txt");
  }
  for (int level = depth; level >= 0; --level) {
    out.push_back("c:\\" + Repeat("a\\", level) + "z\\z.txt");
  }
  return out;
}

TEST(DeepTree, ClosedLevelsAreReopenedWhenTheWalkClimbsBack) {
  constexpr int kDepth = 12;
  constexpr std::size_t kBudget = 4;
  TempTree tree;
  ForkedChain(tree, kDepth);
  PosixFileSystem fs({{'c', tree.root()}}, kBudget);
  std::size_t most = 0;
  const auto files = WalkFiles(
      fs, "c:\\", "*.TXT", [&](std::size_t) { most = std::max(most, fs.OpenDirectoryCount()); });
  EXPECT_EQ(files, ForkedChainFiles(kDepth));
  EXPECT_LE(most, kBudget);
  EXPECT_EQ(fs.OpenDirectoryCount(), 0u);
}

TEST(DeepTree, ADirectorySwappedInWhileClosedIsNotEntered) {
  constexpr int kDepth = 8;
  TempTree tree;
  ForkedChain(tree, kDepth);
  PosixFileSystem fs({{'c', tree.root()}}, 4);
  bool swapped = false;
  const auto files = WalkFiles(fs, "c:\\", "*.TXT", [&](std::size_t depth) {
    if (depth != kDepth || swapped) return;
    // Level 2 has long been closed: put another directory in its place.
    swapped = true;
    ASSERT_EQ(::rename(tree.Path("a/a").c_str(), tree.Path("moved").c_str()), 0);
    tree.Dir("a/a");
    tree.Dir("a/a/z");
    tree.File("a/a/z/evil.txt");
    tree.Dir("a/a/zz");
    tree.File("a/a/zz/evil.txt");
  });
  ASSERT_TRUE(swapped);
  for (const std::string& file : files) EXPECT_EQ(file.find("evil"), std::string::npos) << file;
  // What lies above the swapped level is still walked to the end.
  ASSERT_GE(files.size(), 2u);
  EXPECT_EQ(files[files.size() - 2], "c:\\a\\z\\z.txt");
  EXPECT_EQ(files.back(), "c:\\z\\z.txt");
}

TEST(DeepTree, RecordsDestroyedOuterFirstReleaseEveryLevel) {
  constexpr int kDepth = 3000;
  TempTree tree;
  tree.Chain("", kDepth, "d", "leaf");
  const std::size_t before = OpenDescriptors();
  PosixFileSystem fs({{'c', tree.root()}});
  std::vector<FindRecord> records(kDepth + 1);
  std::string path = "c:\\";
  for (int level = 0; level <= kDepth; ++level) {
    ASSERT_TRUE(fs.FindFirst(path + "*.*", kFilesMask | kDirectoriesMask, records[level])) << level;
    path += "d\\";
  }
  EXPECT_LE(fs.OpenDirectoryCount(), PosixFileSystem::kDefaultDescriptorBudget);
  for (FindRecord& record : records) record.handle.reset();  // the root's first
  EXPECT_EQ(fs.OpenDirectoryCount(), 0u);
  EXPECT_EQ(OpenDescriptors(), before);
}

// Searched on many jobs, a chain holds no descriptor for every level the walk is in: the
// threads reading ahead keep the walk's nearest levels open for it and let go of the rest,
// which the walk reopens as one job does. Holding them all would grow the process's
// descriptor table while threads share it, and run into the process's limit on a deep tree.
TEST(DeepTree, ADeepChainSearchedOnManyJobsHoldsABoundedNumberOfDescriptors) {
  constexpr int kDepth = 3000;
  constexpr unsigned kJobs = 4;
  TempTree tree;
  tree.Chain("", kDepth, "d", "leaf.txt");
  const std::size_t before = OpenDescriptors();
  std::size_t most = 0;
  {
    PosixFileSystem fs({{'c', tree.root()}});
    ScriptedSource<PosixFileSystem> scripted(fs);
    HeadlessForm form(scripted);
    form.engine.SetJobs(kJobs);
    FillDrivesList(form.drives, scripted);
    for (int i = 0; i < form.drives.Count(); ++i) {
      form.drives.SetSel(i, form.drives.GetString(i) == "[-c-]");
    }
    form.fileSpec.text = "*.*";
    std::size_t passes = 0;
    scripted.beforeFindFirst = [&](std::string_view, std::uint8_t mask) {
      if ((mask & FaDirectory) == 0 && ++passes % 250 == 0) {
        most = std::max(most, OpenDescriptors());
      }
    };
    form.engine.CmSearch();
    ASSERT_EQ(form.paths.Count(), 1u);
    EXPECT_TRUE(form.paths.At(0) == "c:\\" + Repeat("d\\", kDepth) + "leaf.txt");
    EXPECT_GE(passes, std::size_t(kDepth));
  }
  const ReadAheadPolicy policy;
  EXPECT_LE(most, before + PosixFileSystem::kDefaultDescriptorBudget + policy.keptOpenOnPath +
                      kJobs * policy.descriptorsPerWorker + 16);
  EXPECT_EQ(OpenDescriptors(), before);
}

}  // namespace
}  // namespace trovix
