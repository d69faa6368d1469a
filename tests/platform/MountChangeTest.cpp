// Mounts that come and go while a drive is walked, and what threads reading ahead reach before
// the walk: on one job and on many, the walk lists nothing of a kernel file system and nothing
// out of the drive, whoever reached it first and whatever device number its mount was given.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <mqueue.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "HeadlessForm.h"
#include "MountNamespace.h"
#include "ScriptedSource.h"
#include "TempTree.h"
#include "Walk.h"
#include "engine/DriveSelection.h"
#include "platform/posix/PosixFileSystem.h"
#include "platform/posix/PosixMountGuard.h"

namespace trovix {
namespace {

using testing::AheadScript;
using testing::ChildReport;
using testing::HeadlessForm;
using testing::InOwnNamespaces;
using testing::Mount;
using testing::ScriptedSource;
using testing::TempTree;
using testing::Unmount;
using testing::WalkFiles;

std::string Joined(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& name : names) out += name + "|";
  return out;
}

// One search of drive c as the window makes it, with the workers held back until the walk's
// files pass (or directory pass) of `releaseAt` (a DOS search path) begins; then waited for
// until they have made `lists` listings and `files` file reads, so that they reach what they
// read before the walk.
struct Search {
  unsigned jobs = 1;
  std::string fileSpec = "*.*";
  std::string text;  // a content search when set
  std::string releaseAt = "c:\\*.*";
  bool releaseInDirectoryPass = false;
  std::size_t lists = 0;
  std::size_t files = 0;
  // Done at the start of the walk's files pass, or directory pass, of a search path (at
  // `releaseAt`, before the workers are let go).
  std::map<std::string, std::function<void()>> at;
  std::map<std::string, std::function<void()>> atDirectoryPass;
  // Done once the workers have read what they were waited for.
  std::function<void(SearchEngine&)> afterWorkers;
};

// The paths of the files the search lists; what went wrong with the script is added to
// `faults`.
std::vector<std::string> Listed(PosixFileSystem& fs, const Search& search, std::string& faults) {
  ScriptedSource<PosixFileSystem> scripted(fs);
  HeadlessForm form(scripted);
  form.engine.SetJobs(search.jobs);
  FillDrivesList(form.drives, scripted);
  for (int i = 0; i < form.drives.Count(); ++i) {
    form.drives.SetSel(i, form.drives.GetString(i) == "[-c-]");
  }
  form.fileSpec.text = search.fileSpec;
  form.searchText.text = search.text;
  AheadScript& script = scripted.script;
  if (search.jobs > 1) script.Hold();
  bool released = false;
  scripted.beforeFindFirst = [&](std::string_view path, std::uint8_t mask) {
    const bool directoryPass = (mask & FaDirectory) != 0;
    const auto& acts = directoryPass ? search.atDirectoryPass : search.at;
    if (const auto act = acts.find(std::string(path)); act != acts.end()) act->second();
    if (released || path != search.releaseAt || directoryPass != search.releaseInDirectoryPass) {
      return;
    }
    released = true;
    script.Release();
    if (search.jobs > 1 && !script.WaitFor(search.lists, search.files, std::chrono::seconds(20))) {
      faults += "the workers made " + std::to_string(script.Lists()) + " listings and " +
                std::to_string(script.Files()) + " reads, not the " + std::to_string(search.lists) +
                " and " + std::to_string(search.files) + " waited for\n";
    }
    if (search.afterWorkers) search.afterWorkers(form.engine);
  };
  form.engine.CmSearch();
  script.Release();
  std::vector<std::string> out;
  for (std::size_t i = 0; i < form.paths.Count(); ++i) out.emplace_back(form.paths.At(i));
  return out;
}

// How a drive is walked: by the walk alone (jobs 0: the walk order without the engine), or by
// the search on so many jobs, with the workers leaving out what the walk would refuse or not.
struct Jobs {
  const char* name;
  unsigned jobs;
  bool aheadChecks;
};

constexpr Jobs kJobs[] = {
    {"the walk alone", 0, true},
    {"one job", 1, true},
    {"4 jobs", 4, true},
    {"16 jobs", 16, true},
    {"4 jobs, workers unchecked", 4, false},
    {"16 jobs, workers unchecked", 16, false},
};

// A device number freed by a mount that goes is given to the next: a tmpfs the walk entered,
// unmounted once it has left it, and a proc mounted then on a directory it comes to later. The
// walk must know the proc for what it is, not by the verdict on the tmpfs.
TEST(MountChangeTest, AKernelFileSystemMountedLaterIsNotTakenForOneThatWent) {
  TempTree tree;
  for (const char* dir : {"drive", "drive/a", "drive/b", "drive/z"}) tree.Dir(dir);
  tree.File("drive/top.txt", "top");
  tree.File("drive/b/b.txt", "b");
  const ChildReport report = InOwnNamespaces([&](std::string& faults) {
    for (const Jobs& run : kJobs) {
      Mount("tmpfs", tree.Path("drive/a"), "tmpfs");
      tree.File("drive/a/in.txt", "in");
      struct stat tmpfs {};
      ::stat(tree.Path("drive/a").c_str(), &tmpfs);
      struct stat proc {};
      auto change = [&] {
        if (!Unmount(tree.Path("drive/a"))) faults += std::string(run.name) + ": a stays\n";
        Mount("proc", tree.Path("drive/z"), "proc");
        ::stat(tree.Path("drive/z").c_str(), &proc);
      };
      PosixFileSystem fs({{'c', tree.Path("drive")}});
      fs.SetAheadBoundaryChecks(run.aheadChecks);
      std::vector<std::string> listed;
      if (run.jobs == 0) {
        int passes = 0;  // the root's, a's, then b's
        listed = WalkFiles(fs, "c:\\", "*.*", [&](std::size_t) {
          if (passes++ == 2) change();
        });
      } else {
        Search search;
        search.jobs = run.jobs;
        search.releaseAt = "c:\\b\\*.*";
        search.at[search.releaseAt] = change;
        listed = Listed(fs, search, faults);
      }
      const std::vector<std::string> expected{"c:\\top.txt", "c:\\a\\in.txt", "c:\\b\\b.txt"};
      if (listed != expected) {
        faults += std::string(run.name) + " (tmpfs on device " + std::to_string(tmpfs.st_dev) +
                  ", proc on " + std::to_string(proc.st_dev) + ") listed " + Joined(listed) + "\n";
      }
      Unmount(tree.Path("drive/z"));
    }
  });
  if (report.skipped) GTEST_SKIP() << report.text;
  EXPECT_EQ(report.text, "");
}

// A directory listed as a mount point whose mount goes before the walk enters it: the walk
// takes what the name holds when it opens it, and what a worker opened while the mount was
// there is judged by the descriptor the worker holds, not by what the name leads to now.
TEST(MountChangeTest, AMountGoneBeforeTheWalkEntersIsJudgedByWhatWasOpened) {
  TempTree tree;
  for (const char* dir : {"drive", "drive/k", "drive/m"}) tree.Dir(dir);
  tree.File("drive/k/k.txt", "k");
  tree.File("drive/m/under.txt", "under the mount");
  const ChildReport report = InOwnNamespaces([&](std::string& faults) {
    for (const char* type : {"tmpfs", "proc"}) {
      for (const Jobs& run : kJobs) {
        Mount(type, tree.Path("drive/m"), type);
        if (std::string(type) == "tmpfs") tree.File("drive/m/gone.txt", "on the mount");
        auto unmount = [&] {
          if (!Unmount(tree.Path("drive/m"))) faults += std::string(run.name) + ": m stays\n";
        };
        PosixFileSystem fs({{'c', tree.Path("drive")}});
        fs.SetAheadBoundaryChecks(run.aheadChecks);
        std::vector<std::string> listed;
        if (run.jobs == 0) {
          int passes = 0;  // the root's, k's, then m's
          listed = WalkFiles(fs, "c:\\", "*.*", [&](std::size_t) {
            if (passes++ == 2) unmount();
          });
        } else {
          // The workers list k and, unchecked, open and list m on its mount, from the root's
          // directory pass on (the walk's own listing of the root shows them k and m); the
          // mount goes while the walk is in k.
          Search search;
          search.jobs = run.jobs;
          search.releaseInDirectoryPass = true;
          search.lists = run.aheadChecks ? 1 : 2;
          search.at["c:\\k\\*.*"] = unmount;
          listed = Listed(fs, search, faults);
        }
        const std::vector<std::string> expected{"c:\\k\\k.txt", "c:\\m\\under.txt"};
        if (listed != expected) {
          faults += std::string(type) + ", " + run.name + ": listed " + Joined(listed) + "\n";
        }
      }
    }
  });
  if (report.skipped) GTEST_SKIP() << report.text;
  EXPECT_EQ(report.text, "");
}

const char* KeyName(MountGuard::Key key) {
  switch (key) {
    case MountGuard::Key::UniqueMount:
      return "unique mount id";
    case MountGuard::Key::Mount:
      return "mount id";
    case MountGuard::Key::Device:
      return "device number";
    case MountGuard::Key::None:
      return "nothing";
  }
  return "?";
}

// Whatever a verdict is kept by, it ends with its mount: a proc given the device number (and
// mount id) of a tmpfs gone before is refused, as is a proc whose mount went while a
// descriptor of it is held.
TEST(MountGuardTest, AVerdictEndsWithItsMount) {
  TempTree tree;
  tree.Dir("x");
  const std::string x = tree.Path("x");
  const ChildReport report = InOwnNamespaces([&](std::string& faults) {
    for (const MountGuard::Key key : {MountGuard::Key::UniqueMount, MountGuard::Key::Mount,
                                      MountGuard::Key::Device, MountGuard::Key::None}) {
      MountGuard guard(key);
      if (guard.KeptBy() != key) continue;  // not offered by this kernel
      const std::string name = KeyName(key);
      auto judged = [&](const char* type, bool detach) {
        Mount(type, x, type);
        const int fd = ::open(x.c_str(), O_PATH | O_CLOEXEC);
        if (detach) Unmount(x);
        const bool allowed = guard.MayEnter(fd);
        ::close(fd);
        if (!detach && !Unmount(x)) faults += name + ": " + type + " stays\n";
        return allowed;
      };
      if (!judged("tmpfs", false)) faults += name + ": a tmpfs was refused\n";
      if (judged("proc", false)) faults += name + ": a proc after a tmpfs was let in\n";
      if (judged("proc", true)) faults += name + ": a proc detached while held was let in\n";
    }
  });
  if (report.skipped) GTEST_SKIP() << report.text;
  EXPECT_EQ(report.text, "");
}

// What threads reading ahead reach before the walk, deep in a tree whose listings are trusted:
// a kernel file system mounted on a directory, a link out of the drive, a link to a queue of
// a message queue file system mounted in the drive, a /proc file bound over a file, and a
// listed directory swapped for a link out of the drive before the workers open it. Each
// is judged by the walk as it would judge it on its own, whether the workers leave it out or
// not, and whether the walk takes their results as made (fresh) or looks at them again (after
// a change the program made itself).
TEST(MountChangeTest, WhatWorkersReachFirstIsJudgedByTheWalk) {
  TempTree tree;
  tree.Dir("drive");
  tree.Dir("outside");
  tree.File("outside/secret.txt", "S secret");
  std::string deep = "drive";
  for (int depth = 1; depth <= 6; ++depth) {
    deep += "/d" + std::to_string(depth);
    tree.Dir(deep);
    tree.File(deep + "/f.txt", "S file");
  }
  tree.Dir(deep + "/mq");
  tree.File(deep + "/bound.txt", "S plain file");
  tree.Link(tree.Path("outside/secret.txt"), deep + "/out.txt");
  tree.Link("mq/trovix-guard-queue", deep + "/queue.txt");
  tree.Dir("drive/victim");
  tree.File("drive/victim/v.txt", "S victim");
  const std::string victim = tree.Path("drive/victim"), moved = tree.Path("victim-moved");
  auto swap = [&] {
    ::rename(victim.c_str(), moved.c_str());
    ::symlink(tree.Path("outside").c_str(), victim.c_str());
  };
  auto swapBack = [&] {
    ::unlink(victim.c_str());
    ::rename(moved.c_str(), victim.c_str());
  };
  const ChildReport report = InOwnNamespaces([&](std::string& faults) {
    Mount("mqueue", tree.Path(deep + "/mq"), "mqueue");
    const mqd_t queue = ::mq_open("/trovix-guard-queue", O_CREAT | O_RDWR, 0600, nullptr);
    if (queue == mqd_t(-1)) throw testing::CannotMount("no message queue can be made here");
    Mount("/proc/version", tree.Path(deep + "/bound.txt"), nullptr, MS_BIND);

    // The drive of the tree, and a drive of the whole tree, where every link leads inside.
    std::string inRoot;
    for (const char c : tree.Path("drive")) inRoot += c == '/' ? '\\' : c;
    struct Drive {
      const char* name;
      std::string directory;
      std::string start;  // the search's directory, as a DOS path without the drive
    };
    const Drive drives[] = {{"the tree's drive", tree.Path("drive"), "\\"},
                            {"a drive of the whole tree", "/", inRoot + "\\"}};
    for (const Drive& drive : drives) {
      const bool whole = drive.directory == "/";
      // The files of the chain, and through the link out only where that is inside.
      std::vector<std::string> expected;
      std::string at = drive.start;
      for (int depth = 1; depth <= 6; ++depth) {
        at += "d" + std::to_string(depth) + "\\";
        expected.push_back("c:" + at + "f.txt");
      }
      if (whole) expected.push_back("c:" + at + "out.txt");
      for (const char* text : {"", "s"}) {
        for (const Jobs& run : kJobs) {
          for (const bool counted : {false, true}) {
            if (run.jobs <= 1 && counted) continue;
            PosixFileSystem fs({{'c', drive.directory}});
            fs.SetAheadBoundaryChecks(run.aheadChecks);
            // Listings are trusted however new the tree: its directories' change times, which
            // no call can set back, lie before a margin an hour ahead.
            fs.SetSharedListingMargin(-std::chrono::hours(1));
            std::vector<std::string> listed;
            if (run.jobs == 0) {
              // The walk order lists no content: only names are asked of it.
              if (*text != '\0') continue;
              listed =
                  WalkFiles(fs, "c:" + drive.start, "*.*", [&, passes = 0](std::size_t) mutable {
                    if (passes++ == 0) swap();
                  });
            } else {
              Search search;
              search.jobs = run.jobs;
              search.text = text;
              search.fileSpec = drive.start + "*.*";
              search.releaseAt = "c:" + search.fileSpec;
              // Once the walk has taken the start's listing, before any worker opens what it
              // lists.
              search.releaseInDirectoryPass = true;
              search.atDirectoryPass[search.releaseAt] = swap;
              // Every directory of the chain, and every file of them.
              search.lists = 6;
              search.files = 9;
              if (counted) search.afterWorkers = [](SearchEngine& engine) { engine.CountChange(); };
              listed = Listed(fs, search, faults);
            }
            swapBack();
            if (listed != expected) {
              faults += std::string(drive.name) + ", " + (*text ? "content" : "names") + ", " +
                        run.name + (counted ? ", after a change" : "") + ": listed " +
                        Joined(listed) + "\n";
            }
          }
        }
      }
    }
    ::mq_close(queue);
    ::mq_unlink("/trovix-guard-queue");
  });
  if (report.skipped) GTEST_SKIP() << report.text;
  EXPECT_EQ(report.text, "");
}

}  // namespace
}  // namespace trovix
