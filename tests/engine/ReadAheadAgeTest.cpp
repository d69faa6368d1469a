// How old a result or a listing read ahead may be and still be taken as it was read, on a
// clock the test moves: everything below the root is read ahead, another program then
// rewrites one file and makes another, and the clock moves on. Past the freshness a search
// on many jobs must show what one job shows, on every kind of file system and in every mode;
// within it the trusted path must be the one taken, so the cases past it mean something.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "HeadlessForm.h"
#include "ScriptedSource.h"
#include "TempTree.h"
#include "TestClock.h"
#include "engine/DriveSelection.h"
#include "engine/WalkOrder.h"
#include "platform/posix/PosixFileSystem.h"

namespace trovix::testing {
namespace {

constexpr int kDirectories = 6;
constexpr int kFilesEach = 4;

struct Case {
  const char* name;
  bool content;           // a content search, else a search of names
  bool roundTrips;        // every call taken as a round trip
  bool timesTellNothing;  // directory times tell nothing of a change, as on FUSE
};

struct Outcome {
  std::string list;
  std::string summary;
  ReadAheadStats stats;
  bool waited = true;
};

// When the workers, held until then, read everything below the root: at the root's directory
// pass, before the walk has entered any directory, or as the walk lists the first one (D0),
// which it lists itself; `nearWalk`: the policy's, for how near the walk a listing is read.
struct Release {
  bool inFirst = false;
  std::size_t nearWalk = ReadAheadPolicy{}.nearWalk;
};

// One search of drive c at `jobs`: the root holds only directories, so the workers, once let
// go, read everything below it; the files change and the clock moves on by `age` right after.
Outcome Search(const Case& c, unsigned jobs, std::chrono::milliseconds age, Release release = {}) {
  TempTree tree;
  tree.Dir("c");
  for (int d = 0; d < kDirectories; ++d) {
    const std::string dir = "c/D" + std::to_string(d);
    tree.Dir(dir);
    for (int f = 0; f < kFilesEach; ++f) {
      const std::string file = dir + "/f" + std::to_string(f) + ".txt";
      tree.File(file, f % 2 ? "nothing\n" : "a needle here\n");
      tree.SetTime(file, 1500000000 + d * 100 + f);
    }
  }
  TestClock clock;
  // A tree older than the margin by which a listing is trusted on directory times.
  clock.Advance(PosixFileSystem::kSharedListingMargin + std::chrono::seconds(1));
  PosixFileSystem fs(std::vector<MappedDrive>{{'c', tree.Path("c"), false}});
  fs.SetClock(clock);
  if (c.timesTellNothing) fs.IgnoreDirectoryTimes();
  ScriptedSource<PosixFileSystem> scripted(fs);
  scripted.roundTrips = c.roundTrips;
  HeadlessForm form(scripted);
  form.engine.SetClock(clock);
  form.engine.SetJobs(jobs);
  ReadAheadPolicy policy;
  policy.nearWalk = release.nearWalk;
  form.engine.SetReadAheadPolicy(policy);
  form.engine.DisplayFoundText = 1;
  FillDrivesList(form.drives, scripted);
  for (int i = 0; i < form.drives.Count(); ++i) {
    form.drives.SetSel(i, form.drives.GetString(i) == "[-c-]");
  }
  form.fileSpec.text = "*.*";
  form.searchText.text = c.content ? "needle" : "";

  Outcome out;
  bool changed = false;
  if (jobs > 1) scripted.script.Hold();
  scripted.beforeFindFirst = [&](std::string_view path, std::uint8_t mask) {
    const bool there = release.inFirst ? path == "c:\\D0\\*.*" && mask != kDirectoryPassMask
                                       : path == "c:\\*.*" && mask == kDirectoryPassMask;
    if (changed || !there) return;
    changed = true;
    if (jobs > 1) {
      scripted.script.Release();
      // In the first directory the walk has listed it, and looked up its files, itself.
      const std::size_t left = release.inFirst ? 1 : 0;
      out.waited = scripted.script.WaitFor(kDirectories - left, (kDirectories - left) * kFilesEach);
    }
    // Another program: nothing in this process counts a change.
    tree.File("c/D4/f0.txt", "the needle went away\n");
    tree.SetTime("c/D4/f0.txt", 1600000000);
    tree.File("c/D5/new.txt", "a new needle\n");
    tree.SetTime("c/D5/new.txt", 1600000000);
    clock.Advance(age);
  };
  form.engine.CmSearch();
  scripted.script.Release();
  out.list = form.list.Rendered();
  out.summary = form.status.message;
  out.stats = form.engine.LastReadAhead();
  return out;
}

TEST(ReadAheadAge, PastTheFreshnessManyJobsShowWhatOneShows) {
  const std::vector<Case> cases = {
      {"names, local", false, false, false},
      {"content, local", true, false, false},
      {"names, local, times tell nothing", false, false, true},
      {"content, local, times tell nothing", true, false, true},
      {"names, round trips", false, true, false},
      {"content, round trips", true, true, false},
      {"names, round trips, times tell nothing", false, true, true},
      {"content, round trips, times tell nothing", true, true, true},
  };
  using std::chrono::milliseconds;
  for (const Case& c : cases) {
    const Outcome one = Search(c, 1, milliseconds(101));
    ASSERT_NE(one.list.find("NEW.TXT"), std::string::npos) << c.name;
    // Just past the freshness: nothing read before the change is taken as it was read. Where
    // every call is a round trip, an idle worker may look at an aged result again before the
    // walk comes to it; only those are taken unlooked at, and they show the change.
    const Outcome aged = Search(c, 16, milliseconds(101));
    EXPECT_TRUE(aged.waited) << c.name;
    EXPECT_EQ(aged.list, one.list) << c.name;
    EXPECT_EQ(aged.summary, one.summary) << c.name;
    EXPECT_LE(aged.stats.unchecked, aged.stats.refreshed) << c.name;
    if (!c.roundTrips) {
      EXPECT_EQ(aged.stats.refreshed, 0u) << c.name;
    }
    EXPECT_GT(aged.stats.used, 0u) << c.name;
    // At the freshness itself the results are taken unlooked at.
    const Outcome fresh = Search(c, 16, milliseconds(100));
    EXPECT_TRUE(fresh.waited) << c.name;
    EXPECT_GT(fresh.stats.unchecked, 0u) << c.name;
  }
}

// A listing read ahead while the walk is near is taken as read within the freshness, with no
// look at its directory, so that a file another program made right after it does not show
// yet; once the walk has entered more than the policy's directories since, the walk looks,
// and the new file shows as on one job. A listing read before the walk entered any directory
// is always looked at (the case above). The files' details follow the freshness alone.
TEST(ReadAheadAge, AListingReadNearTheWalkIsTakenAsRead) {
  const Case names{"names, local", false, false, false};
  using std::chrono::milliseconds;
  const Outcome one = Search(names, 1, milliseconds(0), {.inFirst = true});
  ASSERT_NE(one.list.find("C:\\D5\\NEW.TXT"), std::string::npos);
  const Outcome near = Search(names, 16, milliseconds(0), {.inFirst = true});
  EXPECT_TRUE(near.waited);
  EXPECT_EQ(near.list.find("NEW.TXT"), std::string::npos) << near.list;
  // D5 is entered five directories after the workers read it.
  const Outcome far = Search(names, 16, milliseconds(0), {.inFirst = true, .nearWalk = 4});
  EXPECT_TRUE(far.waited);
  EXPECT_NE(far.list.find("C:\\D5\\NEW.TXT"), std::string::npos) << far.list;
  EXPECT_GT(far.stats.unchecked, 0u);
}

}  // namespace
}  // namespace trovix::testing
