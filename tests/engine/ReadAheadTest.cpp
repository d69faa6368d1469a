// The search with threads reading ahead against the search on one thread, over generated
// trees on real files: the list, its item data, the path store, every progress and summary
// text, the message boxes and the outcome must be the same byte for byte, also when Stop,
// Clear list, option changes and changes to the files come at chosen pumps. The workers'
// listings and reads are scripted: held until a chosen step, then let run to the end of what
// the first drive's walk holds, so that what is read ahead is known, not raced for.
#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "FakeFileSystem.h"
#include "HeadlessForm.h"
#include "ScriptedSource.h"
#include "TempTree.h"
#include "actions/ResultActions.h"
#include "engine/DriveSelection.h"
#include "engine/WalkOrder.h"
#include "platform/headless/HeadlessServices.h"
#include "platform/posix/PosixFileSystem.h"
#include "platform/posix/PosixOutputFiles.h"

namespace trovix::testing {
namespace {

// A tree made from a seed, the same each time it is made: drive c and drive d.
struct GeneratedTree {
  TempTree tree;

  // `wideFiles`: files of one more directory, below a few others so that a thread listing
  // ahead comes to it before the walk's order does.
  explicit GeneratedTree(unsigned seed, int wideFiles = 0) {
    std::mt19937 rng(seed);
    tree.Dir("c");
    tree.Dir("d");
    int files = 0;
    // Wide: many directories with a few files each; deep: a chain below one of them.
    for (int i = 0; i < 12; ++i) {
      const std::string dir = "c/Dir" + std::to_string(i);
      tree.Dir(dir);
      for (int j = 0; j < 4 + int(rng() % 6); ++j) {
        MakeFile(dir + "/f" + std::to_string(j) + (j % 3 == 0 ? ".H" : ".txt"), rng, files++);
      }
      if (i % 4 == 1) {
        tree.Dir(dir + "/.hidden");
        MakeFile(dir + "/.hidden/x.txt", rng, files++);
        MakeFile(dir + "/.dotfile.txt", rng, files++);
      }
    }
    std::string deep = "c/Dir3";
    for (int depth = 0; depth < 20; ++depth) {
      deep += "/L" + std::to_string(depth);
      tree.Dir(deep);
      MakeFile(deep + "/leaf.txt", rng, files++);
    }
    for (int j = 0; j < 30; ++j) MakeFile("c/top" + std::to_string(j) + ".txt", rng, files++);
    // Links to files are opened by the walk itself.
    tree.Link("top3.txt", "c/link3.txt");
    tree.Link("../top4.txt", "c/Dir2/link4.txt");
    if (wideFiles > 0) {
      tree.Dir("c/Dir5/Wide");
      for (int j = 0; j < wideFiles; ++j) {
        const std::string relative = "c/Dir5/Wide/w" + std::to_string(j) + ".txt";
        tree.File(relative, j % 3 ? "x\n" : "a struct stat\n");
        tree.SetTime(relative, 1500000000 + files++ * 60);
      }
    }
    tree.Dir("d/Other");
    for (int j = 0; j < 8; ++j) MakeFile("d/Other/o" + std::to_string(j) + ".txt", rng, files++);
  }

  // One of several kinds of content: none, short lines, long lines, binary bytes, a file of
  // many blocks with matches throughout, matches only in capitals.
  void MakeFile(const std::string& relative, std::mt19937& rng, int n) {
    std::string content;
    auto junk = [&](std::size_t count) {
      for (std::size_t i = 0; i < count; ++i) content += char('a' + rng() % 26);
    };
    switch (rng() % 7) {
      case 0:
        break;
      case 1:
        for (int i = 0; i < 20; ++i) {
          junk(rng() % 60);
          if (rng() % 5 == 0) content += "struct stat";
          content += rng() % 4 ? "\n" : "\r\n";
        }
        break;
      case 2:  // lines far longer than a line holds
        for (int i = 0; i < 6; ++i) {
          junk(200 + rng() % 400);
          content += "Struct Stat";
          junk(rng() % 300);
          content += '\n';
        }
        break;
      case 3:  // binary
        for (int i = 0; i < 3000; ++i) content += char(rng() % 256);
        content += std::string(40, '\0') + "struct stat" + std::string(10, '\0');
        break;
      case 4:  // many blocks, a match every so often
        while (content.size() < 300000) {
          junk(rng() % 120);
          if (rng() % 40 == 0) content += "x struct stat y";
          content += '\n';
        }
        break;
      case 5:
        for (int i = 0; i < 10; ++i) {
          junk(30);
          content += "STRUCT STAT\n";
        }
        break;
      default:
        junk(1000 + rng() % 5000);
        break;
    }
    tree.File(relative, content);
    tree.SetTime(relative, 1500000000 + n * 3600);
  }
};

// Something done at a pump, with the engine, the form and the tree at hand.
using Action = std::function<void(HeadlessForm&, const TempTree&)>;

struct Scenario {
  std::string name;
  std::string fileSpec = "*.*";
  std::string text = "struct stat";
  bool ignoreCase = true;
  bool foundText = true;
  bool subdirs = true;
  std::size_t listCapacity = std::size_t(-1);
  std::vector<std::pair<int, Action>> atPump = {};  // action at the n-th pump (from 1)
  int wideFiles = 0;
  // From the pump after this one on, no pump has anything to dispatch (0: every pump has;
  // -1: none has).
  int quietAfter = 0;
  // The workers are let run at the first pump, or at the latest at the root's directory pass
  // (which comes before the walk needs them); with `releaseLate` at that pass in any case.
  // The action comes right after they are done.
  bool releaseLate = false;
  Action atRelease = {};
  // Every call taken as a round trip: the walk waits for the workers' look-ups, which are
  // then never held back.
  bool roundTrips = false;
};

void PrintTo(const Scenario& scenario, std::ostream* out) {
  *out << scenario.name;
}

// Threads of this process.
int ThreadCount() {
  int count = 0;
  if (DIR* tasks = ::opendir("/proc/self/task")) {
    while (const dirent* entry = ::readdir(tasks)) count += entry->d_name[0] != '.';
    ::closedir(tasks);
  }
  return count;
}

// Everything a search shows.
struct Seen {
  std::string list;
  std::vector<std::uint32_t> itemData;
  std::vector<std::string> paths;
  std::vector<std::string> messages;
  std::vector<std::string> boxes;
  std::string summary;
  SearchOutcome outcome = SearchOutcome::Ignored;
  int pumps = 0;
  bool operator==(const Seen&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Seen& seen) {
  out << seen.pumps << " pumps, summary " << seen.summary << "\n" << seen.list;
  for (const auto& box : seen.boxes) out << "box: " << box << "\n";
  return out;
}

struct SearchRun {
  Seen seen;
  ReadAheadStats stats;
  bool waited = true;  // the workers did all the script waited for
  std::size_t expectedListed = 0;
};

// What the read-ahead of drive c does once let run: the listings the workers make (all
// directories the walk enters but those the walk has listed itself by then) and the files they
// read (all its listings' files but those the walk has read or taken by then).
struct Expected {
  std::size_t directories = 0;
  std::size_t files = 0;
  std::size_t rootFiles = 0;
};

Expected ExpectedAhead(PosixFileSystem& fs, const std::string& pattern, bool subdirectories) {
  struct Count {
    PosixFileSystem& fs;
    const std::string& pattern;
    bool subdirectories;
    Expected expected;
    void FilesPass(std::string& directory, FindRecord&) {
      std::unique_ptr<AheadDirectory> opened = fs.OpenDirectory(directory);
      std::shared_ptr<const AheadListing> listing = opened ? fs.List(*opened, pattern) : nullptr;
      const std::size_t files = listing ? listing->files.size() : 0;
      if (expected.directories++ == 0) expected.rootFiles = files;
      expected.files += files;
    }
    bool SubdirectoryPass() const { return subdirectories; }
    void SubdirectoryPassBegun(std::string_view) {}
    void Enter(std::string_view) {}
    void Leave() {}
    void EntryDone() {}
    bool GoOn() const { return true; }
  };
  Count count{fs, pattern, subdirectories, {}};
  WalkOrder<Count> order(fs, count);
  order.Run("c:\\");
  return count.expected;
}

SearchRun Search(const Scenario& scenario, unsigned jobs, unsigned seed) {
  GeneratedTree generated(seed, scenario.wideFiles);
  const TempTree& tree = generated.tree;
  PosixFileSystem fs(
      std::vector<MappedDrive>{{'c', tree.Path("c"), false}, {'d', tree.Path("d"), false}});
  // Listings made ahead are taken however new the tree: its changes come later than a tick
  // of the clock after it was made.
  fs.SetSharedListingMargin(std::chrono::nanoseconds(0));
  const Expected expected = ExpectedAhead(fs, scenario.fileSpec, scenario.subdirs);
  ScriptedSource<PosixFileSystem> scripted(fs);
  HeadlessForm form(scripted, scenario.listCapacity);
  form.engine.SetJobs(jobs);
  form.engine.IgnoreCase = scenario.ignoreCase;
  form.engine.DisplayFoundText = scenario.foundText;
  form.engine.SearchSubdirs = scenario.subdirs;
  FillDrivesList(form.drives, scripted);
  for (int i = 0; i < form.drives.Count(); ++i) {
    const std::string item = form.drives.GetString(i);
    form.drives.SetSel(i, item == "[-c-]" || item == "[-d-]");
  }
  form.fileSpec.text = scenario.fileSpec;
  form.searchText.text = scenario.text;
  form.status.recordMessages = true;

  SearchRun run;
  AheadScript& script = scripted.script;
  const bool content = !scenario.text.empty();
  bool released = false;
  // Lets the workers run and waits until they have done what drive c holds for them.
  auto release = [&] {
    released = true;
    if (jobs == 1 || scenario.roundTrips) return;  // nothing was held
    const std::size_t lists = expected.directories - script.WalkLists();
    // A content search's walk has taken one file for itself at its first pump, or every file
    // of the root at the root's directory pass.
    const std::size_t taken = !content                                      ? script.WalkFiles()
                              : run.seen.pumps > 0 && !scenario.releaseLate ? 1
                                                                            : expected.rootFiles;
    script.Release();
    run.waited = script.WaitFor(lists, expected.files - taken);
  };
  scripted.roundTrips = scenario.roundTrips;
  if (jobs > 1 && !scenario.roundTrips) script.Hold();
  scripted.beforeFindFirst = [&](std::string_view path, std::uint8_t mask) {
    if (released || path != "c:\\*.*" || mask != kDirectoryPassMask) return;
    release();
    if (scenario.atRelease) scenario.atRelease(form, tree);
  };
  if (scenario.quietAfter >= 0) {
    form.window.SetPumpHook([&] {
      ++run.seen.pumps;
      if (run.seen.pumps == 1 && !released && !scenario.releaseLate) release();
      for (const auto& [at, action] : scenario.atPump) {
        if (at == run.seen.pumps) action(form, tree);
      }
      if (run.seen.pumps == scenario.quietAfter) form.window.SetPumpHook(nullptr);
    });
  }
  run.seen.outcome = form.engine.CmSearch();
  form.window.SetPumpHook(nullptr);
  if (!released) script.Release();

  run.seen.list = form.list.Rendered();
  for (int i = 0; i < form.list.Count(); ++i) run.seen.itemData.push_back(form.list.GetItemData(i));
  for (std::size_t i = 0; i < form.paths.Count(); ++i) {
    run.seen.paths.emplace_back(form.paths.At(i));
  }
  run.seen.messages = form.status.messages;
  for (const auto& box : form.window.boxes) {
    run.seen.boxes.push_back(box.caption + ": " + box.text + " " + std::to_string(box.flags));
  }
  run.seen.summary = form.status.message;
  run.stats = form.engine.LastReadAhead();
  run.expectedListed = expected.directories > 0 ? expected.directories - 1 : 0;
  return run;
}

Action Stop() {
  return [](HeadlessForm& f, const TempTree&) { f.engine.CmStop(); };
}
Action ClearList() {
  return [](HeadlessForm& f, const TempTree&) { f.engine.ClearFilesList(true); };
}
Action Toggle(std::uint16_t SearchEngine::*option) {
  return
      [option](HeadlessForm& f, const TempTree&) { f.engine.*option = f.engine.*option ? 0 : 1; };
}
// Changes to the files made at a pump stand for a handler of this program that writes, and
// count a change as such a handler does.
Action Remove(std::string relative) {
  return [relative](HeadlessForm& f, const TempTree& t) {
    ::unlink(t.Path(relative).c_str());
    f.engine.CountChange();
  };
}
Action Rewrite(std::string relative, std::string content) {
  return [relative, content](HeadlessForm& f, const TempTree& t) {
    t.File(relative, content);
    t.SetTime(relative, 1600000000);  // the same in every run
    f.engine.CountChange();
  };
}

Action MakeLink(std::string target, std::string relative) {
  return [target, relative](HeadlessForm& f, const TempTree& t) {
    ::unlink(t.Path(relative).c_str());
    t.Link(target, relative);
    f.engine.CountChange();
  };
}

// Removes a directory and all it holds, as a handler of this program would.
Action RemoveTree(std::string relative) {
  return [relative](HeadlessForm& f, const TempTree& t) {
    std::filesystem::remove_all(t.Path(relative));
    f.engine.CountChange();
  };
}

// Another program removes a file: nothing in this process counts it.
Action RemoveElsewhere(std::string relative) {
  return [relative](HeadlessForm&, const TempTree& t) { ::unlink(t.Path(relative).c_str()); };
}

// Another program makes a file.
Action AddElsewhere(std::string relative, std::string content) {
  return [relative, content](HeadlessForm&, const TempTree& t) {
    t.File(relative, content);
    t.SetTime(relative, 1600000000);  // the same in every run
  };
}

// The result actions over the form, with the services the list file's commands use.
struct ListFileCommands {
  struct NoPrograms final : ProgramStarter {
    unsigned Start(const std::vector<std::string>&) override {
      ADD_FAILURE() << "a list file's command started a program";
      return 0;
    }
  };
  explicit ListFileCommands(HeadlessForm& f)
      : actions({f.engine, f.list, editor, f.paths, hostPaths, f.window, saveDialog, inputDialog,
                 clipboard, outputFiles, starter}) {}

  HeadlessEdit editor;
  HeadlessSaveDialog saveDialog;
  HeadlessInputDialog inputDialog;
  HeadlessClipboard clipboard;
  PosixOutputFiles outputFiles;
  NoPrograms starter;
  FakeFileSystem hostPaths;  // the list file's commands ask no host path of it
  ResultActions actions;
};

// The Save command writes the list as it stands into `relative`, as a press of Save during
// the search would; the test then only gives the file the same time in every run.
Action SaveList(std::string relative) {
  return [relative](HeadlessForm& f, const TempTree& t) {
    ListFileCommands commands(f);
    commands.actions.SaveData.fileName = t.Path(relative);
    f.engine.Untitled = 0;
    commands.actions.CmSave();
    EXPECT_TRUE(f.window.boxes.empty()) << relative;
    t.SetTime(relative, 1600000000);
  };
}

// Save As, cancelled, while the dialog itself rewrote `relative` (as its own file view can
// rename, delete or make files).
Action SaveAsCancelledAfterRewrite(std::string relative, std::string content) {
  return [relative, content](HeadlessForm& f, const TempTree& t) {
    ListFileCommands commands(f);
    commands.saveDialog.onShow = [&] {
      t.File(relative, content);
      t.SetTime(relative, 1600000000);
    };
    commands.actions.CmSaveAs();
    EXPECT_EQ(commands.saveDialog.shown.size(), 1u);
  };
}

std::vector<Scenario> Scenarios() {
  std::vector<Scenario> all;
  all.push_back({.name = "plain"});
  all.push_back({.name = "folded off", .ignoreCase = false});
  all.push_back({.name = "files only", .foundText = false});
  all.push_back({.name = "no subdirectories", .subdirs = false});
  all.push_back({.name = "mask", .fileSpec = "*.H"});
  all.push_back({.name = "matches nothing", .text = "no such text anywhere"});
  all.push_back({.name = "pattern", .text = "s[a-z]*t s"});
  all.push_back({.name = "list fills", .listCapacity = 25});
  all.push_back({.name = "stop early", .atPump = {{40, Stop()}}});
  all.push_back({.name = "stop late", .atPump = {{900, Stop()}}});
  all.push_back({.name = "clear list", .atPump = {{60, ClearList()}, {700, ClearList()}}});
  all.push_back(
      {.name = "list fills, then cleared", .listCapacity = 10, .atPump = {{300, ClearList()}}});
  Scenario toggles{.name = "option toggles"};
  for (int at = 25; at < 3000; at += 97) {
    toggles.atPump.push_back({at, Toggle(&SearchEngine::IgnoreCase)});
    toggles.atPump.push_back({at + 31, Toggle(&SearchEngine::DisplayFoundText)});
  }
  all.push_back(toggles);
  all.push_back({.name = "subdirectories switched off and on",
                 .atPump = {{50, Toggle(&SearchEngine::SearchSubdirs)},
                            {400, Toggle(&SearchEngine::SearchSubdirs)}}});
  // Files changed behind the walk: read ahead before the change, they must be read again.
  Scenario changed{.name = "files vanish and change"};
  changed.atPump.push_back({5, Remove("c/Dir7/f1.txt")});
  changed.atPump.push_back({5, Remove("c/Dir9/f0.H")});
  changed.atPump.push_back({5, Remove("c/Dir3/L0/L1/L2/leaf.txt")});
  changed.atPump.push_back({5, Rewrite("c/Dir8/f2.txt", "struct stat\nxx\nSTRUCT STAT\n")});
  changed.atPump.push_back({5, Rewrite("c/top20.txt", "")});
  all.push_back(changed);
  // More files in one directory than a thread listing ahead holds: listed again in order.
  all.push_back({.name = "a directory too wide to hold ahead", .wideFiles = 1500});
  // Nothing dispatched after the first pump: results fresh enough are taken without a look at
  // their files; with files changed (and counted) at that pump, those made before it are
  // looked at, and the files changed read again.
  all.push_back({.name = "quiet", .quietAfter = 1});
  Scenario quietChanged{.name = "files change, then quiet", .quietAfter = 1};
  quietChanged.atPump.push_back({1, Remove("c/Dir7/f1.txt")});
  quietChanged.atPump.push_back({1, Rewrite("c/Dir8/f2.txt", "struct stat\nxx\nSTRUCT STAT\n")});
  quietChanged.atPump.push_back({1, Rewrite("c/top20.txt", "")});
  all.push_back(quietChanged);
  // A search of names: the files' details are read ahead, and a file gone or made a link
  // since is passed over, or followed, as the walk on one thread does.
  all.push_back({.name = "names", .text = ""});
  all.push_back({.name = "names, mask", .fileSpec = "*.H", .text = ""});
  all.push_back({.name = "names, no subdirectories", .text = "", .subdirs = false});
  all.push_back({.name = "names, stop", .text = "", .atPump = {{60, Stop()}}});
  all.push_back({.name = "round trips", .roundTrips = true});
  all.push_back({.name = "names, round trips", .text = "", .roundTrips = true});
  all.push_back({.name = "names, round trips, stop",
                 .text = "",
                 .atPump = {{60, Stop()}},
                 .roundTrips = true});
  // Directories listed ahead, or known, gone before the walk comes to them: the walk passes
  // them over, and the workers, which take the work in the walk's order, must not wait on
  // them.
  for (const char* text : {"struct stat", ""}) {
    all.push_back({.name = std::string("round trips, directories gone") + (*text ? "" : ", names"),
                   .text = text,
                   .atPump = {{3, RemoveTree("c/Dir6")}, {3, RemoveTree("c/Dir3/L0/L1")}},
                   .roundTrips = true});
  }
  Scenario namesChanged{.name = "names, files vanish and change", .text = ""};
  namesChanged.atPump.push_back({5, Remove("c/Dir7/f1.txt")});
  namesChanged.atPump.push_back({5, Remove("c/Dir3/L0/L1/L2/leaf.txt")});
  namesChanged.atPump.push_back({5, Rewrite("c/Dir8/f2.txt", "grown")});
  namesChanged.atPump.push_back({5, MakeLink("../top5.txt", "c/Dir6/f1.txt")});
  namesChanged.atPump.push_back({5, MakeLink("/etc/passwd", "c/Dir9/f1.txt")});
  // Of the directory the walk is in: listed before, looked at after.
  namesChanged.atPump.push_back({5, Remove("c/top21.txt")});
  namesChanged.atPump.push_back({5, MakeLink("Dir1/f0.H", "c/top22.txt")});
  namesChanged.atPump.push_back({5, MakeLink("/etc/passwd", "c/top23.txt")});
  all.push_back(namesChanged);
  // A file gone after its directory was read ahead, while nothing is dispatched: the results
  // of the files after it are fresh and of the very directory, and must still go to their own
  // files, not to the ones that now stand where they stood.
  for (const char* text : {"struct stat", ""}) {
    all.push_back({.name = std::string("a file gone, quiet") + (*text ? "" : ", names"),
                   .text = text,
                   .quietAfter = -1,
                   .releaseLate = true,
                   .atRelease = RemoveElsewhere("c/Dir0/f0.H")});
    // A file made between two read ahead: it takes no result of the file after it.
    all.push_back({.name = std::string("a file made, quiet") + (*text ? "" : ", names"),
                   .text = text,
                   .quietAfter = -1,
                   .releaseLate = true,
                   .atRelease = AddElsewhere("c/Dir0/f0a.H", "a new file, struct stat\n")});
  }
  // The list saved into the searched tree during the search, over a file read ahead and as a
  // new file of a directory listed ahead, then nothing dispatched any more: the walk shows
  // both as written.
  for (const char* text : {"struct stat", ""}) {
    all.push_back({.name = std::string("list saved into the tree") + (*text ? "" : ", names"),
                   .text = text,
                   .atPump = {{5, SaveList("c/Dir8/f2.txt")}, {5, SaveList("c/Dir9/saved.txt")}},
                   .quietAfter = 5});
  }
  all.push_back({.name = "a file changed inside the Save As dialog",
                 .atPump = {{5, SaveAsCancelledAfterRewrite("c/Dir8/f2.txt",
                                                            "struct stat\nxx\nSTRUCT STAT\n")}},
                 .quietAfter = 5});
  Scenario namesQuiet = namesChanged;
  namesQuiet.name = "names, files change, then quiet";
  for (auto& [at, action] : namesQuiet.atPump) at = 1;
  namesQuiet.quietAfter = 1;
  all.push_back(namesQuiet);
  return all;
}

class ReadAheadTest : public ::testing::TestWithParam<Scenario> {};

TEST_P(ReadAheadTest, ShowsWhatOneThreadShows) {
  const Scenario& scenario = GetParam();
  for (unsigned seed : {1u, 2u}) {
    const SearchRun one = Search(scenario, 1, seed);
    EXPECT_EQ(one.stats.used, 0u);  // one thread reads nothing ahead
    // From one worker to fifteen.
    for (unsigned jobs : {2u, 4u, 8u, 16u}) {
      const SearchRun many = Search(scenario, jobs, seed);
      EXPECT_EQ(many.seen, one.seen) << scenario.name << ", seed " << seed << ", jobs " << jobs;
      // The read-ahead was used: the workers listed what the script let them, and the walk
      // took results.
      EXPECT_TRUE(many.waited) << scenario.name << ", jobs " << jobs;
      EXPECT_GT(many.stats.used, 0u) << scenario.name << ", jobs " << jobs;
      // With round trips the workers list only the directories nearest the walk, which may
      // come to one first.
      if (!scenario.roundTrips) {
        EXPECT_GE(many.stats.directoriesListed, many.expectedListed)
            << scenario.name << ", jobs " << jobs;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Scenarios, ReadAheadTest, ::testing::ValuesIn(Scenarios()),
                         [](const auto& info) {
                           std::string name;
                           for (char c : info.param.name) name += std::isalnum(c) ? c : '_';
                           return name;
                         });

// The results the threads make are used, and the walk goes on scanning a file itself from
// the pump at which an option changed; no thread outlives the search, stopped or not.
TEST(ReadAheadUse, ResultsAreUsedAndTakenOverWhereOptionsChange) {
  const SearchRun plain = Search({.name = "plain"}, 4, 1);
  // Counted after a first search, when whatever the process starts once has started.
  const int threads = ThreadCount();
  EXPECT_GT(plain.stats.used, 20u);
  EXPECT_GT(plain.stats.peakBytes, 0u);
  EXPECT_GT(plain.stats.directoriesTaken, 20u);
  Scenario toggles{.name = "toggles"};
  for (int at = 25; at < 3000; at += 97) {
    toggles.atPump.push_back({at, Toggle(&SearchEngine::IgnoreCase)});
  }
  const SearchRun toggled = Search(toggles, 4, 1);
  EXPECT_GT(toggled.stats.resumed, 0u);
  // Dispatches change no file: with messages at every pump and no change counted, results
  // fresh enough are used as they are, without a look at their files; so too once nothing is
  // dispatched any more.
  for (const char* text : {"struct stat", ""}) {
    const SearchRun busy = Search({.name = "busy", .text = text, .releaseLate = true}, 4, 1);
    EXPECT_GT(busy.stats.unchecked, 20u) << text;
  }
  const SearchRun quiet = Search({.name = "quiet", .quietAfter = 1, .releaseLate = true}, 4, 1);
  EXPECT_GT(quiet.stats.unchecked, 20u);
  const SearchRun names =
      Search({.name = "names", .text = "", .quietAfter = 1, .releaseLate = true}, 4, 1);
  EXPECT_GT(names.stats.unchecked, 20u);
  EXPECT_EQ(ThreadCount(), threads);
  const SearchRun stopped = Search({.name = "stop", .atPump = {{3, Stop()}}}, 16, 1);
  EXPECT_EQ(stopped.seen.outcome, SearchOutcome::Stopped);
  EXPECT_EQ(ThreadCount(), threads);
}

// The walk keeps pumping while it waits for a listing a worker has begun: here the listing is
// held until a message posted as the root's directory pass begins is dispatched, and no step
// of the walk pumps between that pass and the subdirectory's listing, so a walk that waits
// without pumping waits until the hold's deadline. The root has a second subdirectory, since
// the walk keeps an only child of a directory it lists itself.
TEST(ReadAheadUse, TheWalkPumpsWhileItWaitsForAWorker) {
  TempTree tree;
  tree.Dir("c");
  tree.Dir("c/Sub");
  tree.Dir("c/Tail");
  for (const char* name : {"a.txt", "b.txt", "c.txt"}) tree.File(std::string("c/Sub/") + name, "x");
  PosixFileSystem fs(std::vector<MappedDrive>{{'c', tree.Path("c"), false}});
  ScriptedSource<PosixFileSystem> scripted(fs);
  HeadlessForm form(scripted);
  form.engine.SetJobs(4);
  FillDrivesList(form.drives, scripted);
  form.drives.SetSel(0, true);
  form.fileSpec.text = "*.*";

  std::mutex mutex;
  std::condition_variable changed;
  int listing = 0;          // workers held in a listing
  bool dispatched = false;  // the message was dispatched while one was held
  bool timedOut = false;    // a hold outlasted its deadline
  scripted.workerListing = [&] {
    std::unique_lock lock(mutex);
    ++listing;
    changed.notify_all();
    timedOut |= !changed.wait_for(lock, std::chrono::seconds(10), [&] { return dispatched; });
  };
  bool workerBegun = false;
  scripted.beforeFindFirst = [&](std::string_view path, std::uint8_t mask) {
    if (path != "c:\\*.*" || mask != kDirectoryPassMask) return;
    std::unique_lock lock(mutex);
    workerBegun = changed.wait_for(lock, std::chrono::seconds(10), [&] { return listing > 0; });
    form.window.Post([&] {
      std::lock_guard lock(mutex);
      dispatched = true;
      changed.notify_all();
    });
  };
  EXPECT_EQ(form.engine.CmSearch(), SearchOutcome::Complete);
  EXPECT_TRUE(workerBegun);
  EXPECT_TRUE(dispatched);
  EXPECT_FALSE(timedOut);
  EXPECT_EQ(form.status.message, "Search complete...3 file(s) found in 0 second(s)");
}

// A worker held in a request its drive does not answer: Stop ends the search without it,
// whether the walk waits for that very file or is behind it, the walk never asks for the file
// itself, and the worker ends on its own once let go.
TEST(ReadAheadStop, EndsWithoutAWorkerHeldInARequest) {
  struct Case {
    const char* name;
    bool roundTrips;   // the walk waits for each file's look-up or scan
    const char* text;  // empty: a search of names
    const char* held;  // the file a worker is held on, first in its directory
    bool holdAtStart;  // the walk's first pump waits until a worker is held
  };
  const Case cases[] = {
      {"the walk waits for it, names", true, "", "A.TXT", false},
      {"the walk waits for it, content", true, "hit", "A.TXT", false},
      {"ahead of the walk, content", false, "hit", "Sub/A.TXT", true},
      {"ahead of the walk, names", false, "", "Sub/A.TXT", true},
  };
  for (const Case& c : cases) {
    TempTree tree;
    // Two subdirectories: the walk keeps an only child of a directory it lists itself.
    tree.Dir("Sub");
    tree.Dir("Tail");
    tree.File(c.held, "hit\n");
    for (int i = 0; i < 30; ++i) tree.File("B" + std::to_string(10 + i) + ".TXT", "hit\n");
    PosixFileSystem fs(std::vector<MappedDrive>{{'c', tree.Path(""), false}});
    ScriptedSource<PosixFileSystem> scripted(fs);
    scripted.roundTrips = c.roundTrips;
    std::mutex mutex;
    std::condition_variable changed;
    bool held = false;
    bool released = false;
    bool walkAsked = false;
    const std::thread::id walk = std::this_thread::get_id();
    scripted.beforeFile = [&](std::string_view name) {
      if (name != "A.TXT") return;
      std::unique_lock lock(mutex);
      if (std::this_thread::get_id() == walk) {
        walkAsked = true;
        return;
      }
      held = true;
      changed.notify_all();
      // Stop is pressed now, as a Ctrl+C would come: the walk's next pump, at a step or while
      // it waits for this very file, runs it.
      ::raise(SIGUSR1);
      changed.wait(lock, [&] { return released; });
    };
    HeadlessForm form(scripted);
    form.engine.SetJobs(16);
    FillDrivesList(form.drives, scripted);
    form.drives.SetSel(0, true);
    form.fileSpec.text = "*.TXT";
    form.searchText.text = c.text;
    form.window.HandleSignal(SIGUSR1, [&] { form.engine.CmStop(); });
    if (c.holdAtStart) {
      form.window.SetPumpHook([&] {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, std::chrono::seconds(60), [&] { return held; });
      });
    }
    const SearchOutcome outcome = form.engine.CmSearch();
    form.window.SetPumpHook(nullptr);
    EXPECT_EQ(outcome, SearchOutcome::Stopped) << c.name;
    EXPECT_EQ(form.status.message.rfind("Search stopped...", 0), 0u)
        << c.name << ": " << form.status.message;
    EXPECT_EQ(form.status.status, "Ready") << c.name;
    {
      std::lock_guard lock(mutex);
      EXPECT_TRUE(held) << c.name;
      EXPECT_FALSE(walkAsked) << c.name;
    }
    // The search is over and its worker still held, left behind.
    EXPECT_FALSE(SearchEngine::ThreadsLeftBehindEnded(std::chrono::milliseconds(0))) << c.name;
    {
      std::lock_guard lock(mutex);
      released = true;
    }
    changed.notify_all();
    EXPECT_TRUE(SearchEngine::ThreadsLeftBehindEnded(std::chrono::seconds(60))) << c.name;
  }
}

// A chain of directories the walk lists itself, as one job does, then a directory of four
// subdirectories: below the chain the workers read ahead again, from the walk's own listing
// of its last directory, and list the three subdirectories the walk has not come to.
TEST(ReadAheadOnTheFake, BelowAChainTheWorkersReadAheadAgain) {
  auto search = [](unsigned jobs, bool& waited, ReadAheadStats& stats) {
    FakeFileSystem fs;
    fs.AddDrive('c');
    for (int w = 0; w < 4; ++w) {
      const std::string dir = "A\\B\\C\\W" + std::to_string(w);
      for (int f = 0; f < 3; ++f) fs.File('c', dir, "f" + std::to_string(f) + ".txt", "x\n");
    }
    fs.aheadDescriptors = 64;
    HeadlessForm form(fs);
    form.engine.SetJobs(jobs);
    FillDrivesList(form.drives, fs);
    form.drives.SetSel(0, true);
    form.fileSpec.text = "*.*";
    if (jobs > 1) fs.script.Hold();
    bool released = false;
    form.window.SetPumpHook([&] {
      if (released || jobs == 1 || fs.findFirstPaths.empty() ||
          fs.findFirstPaths.back() != "c:\\A\\B\\C\\W0\\*.*") {
        return;
      }
      // At W0's first file: the workers are let go, and must list W1 to W3 and look up their
      // nine files before the walk comes to them.
      released = true;
      fs.script.Release();
      waited = fs.script.WaitFor(3, 9, std::chrono::seconds(20));
    });
    form.engine.CmSearch();
    form.window.SetPumpHook(nullptr);
    fs.script.Release();
    stats = form.engine.LastReadAhead();
    return form.list.Rendered();
  };
  bool waited = false;
  ReadAheadStats one, many;
  const std::string oneList = search(1, waited, one);
  EXPECT_EQ(search(4, waited, many), oneList);
  EXPECT_TRUE(waited);
  EXPECT_EQ(many.directoriesListed, 3u);
}

// On the in-memory file system, scripted: the workers list and read everything the walk
// leaves them at its first pump; then a file is renamed behind the walk, another grows and a
// directory is emptied. Sixteen jobs show what one shows, the listings made ahead are taken
// where their directories are unchanged, and the results are used.
TEST(ReadAheadOnTheFake, ShowsWhatOneThreadShowsAndTakesWhatWasReadAhead) {
  struct Run {
    std::string list;
    std::vector<std::string> boxes;
    std::string summary;
    ReadAheadStats stats;
    int listingsTaken = 0;
    bool waited = true;
  };
  auto search = [](unsigned jobs, const std::string& text) {
    FakeFileSystem fs;
    fs.AddDrive('c');
    for (int d = 0; d < 6; ++d) {
      const std::string dir = "D" + std::to_string(d);
      for (int f = 0; f < 5 + d; ++f) {
        FakeFileSystem::Node& file =
            fs.File('c', dir, "f" + std::to_string(f) + ".txt",
                    f % 2 ? "nothing\n" : "a struct stat\nmore struct stat\n");
        file.size = std::uint64_t(100 * d + f);
      }
      fs.File('c', dir + "\\Sub", "deep.txt", "struct stat\n");
    }
    fs.File('c', "", "top.txt", "struct stat\n");
    fs.File('c', "D2", "locked.txt", "struct stat\n").unreadable = true;
    fs.aheadDescriptors = 64;
    HeadlessForm form(fs);
    form.engine.SetJobs(jobs);
    form.engine.DisplayFoundText = 1;
    FillDrivesList(form.drives, fs);
    form.drives.SetSel(0, true);
    form.fileSpec.text = "*.*";
    form.searchText.text = text;
    Run run;
    int pumps = 0;
    // The files emptied out of a directory stay for a scan that is still reading them.
    decltype(FakeFileSystem::Node::children) emptied;
    if (jobs > 1) fs.script.Hold();
    form.window.SetPumpHook([&] {
      if (++pumps != 1) return;
      // Every directory but the root, listed by the walk itself; every file but those the
      // walk has read or taken by now (the first, for a content search).
      fs.script.Release();
      // 45 files of the six directories, a file in each one's Sub, the root's, the locked.
      constexpr std::size_t kFiles = 45 + 6 + 1 + 1;
      const std::size_t files = text.empty() ? kFiles - fs.script.WalkFiles() : kFiles - 1;
      if (jobs > 1) run.waited = fs.script.WaitFor(12, files);
      // Stands for a handler that writes, and counts the change as one does.
      fs.Change([&] {
        FakeFileSystem::Node& d1 = fs.Dir('c', "D1");
        d1.children[0]->name = "renamed.txt";
        FakeFileSystem::Node& d3 = fs.Dir('c', "D3");
        d3.children[1]->content = "struct stat now\n";
        d3.children[1]->size = 999;
        emptied = std::move(fs.Dir('c', "D4\\Sub").children);
        fs.Dir('c', "D4\\Sub").children.clear();
      });
      form.engine.CountChange();
    });
    form.engine.CmSearch();
    form.window.SetPumpHook(nullptr);
    fs.script.Release();
    run.list = form.list.Rendered();
    for (const auto& box : form.window.boxes) run.boxes.push_back(box.caption + ": " + box.text);
    run.summary = form.status.message;
    run.stats = form.engine.LastReadAhead();
    run.listingsTaken = fs.listingsTaken;
    return run;
  };
  for (const std::string text : {"", "struct stat"}) {
    const Run one = search(1, text);
    const Run many = search(16, text);
    EXPECT_EQ(many.list, one.list) << text;
    EXPECT_EQ(many.boxes, one.boxes) << text;
    EXPECT_EQ(many.summary, one.summary) << text;
    EXPECT_TRUE(many.waited) << text;
    EXPECT_EQ(many.stats.directoriesListed, 12u) << text;
    // Every listing made ahead taken, but those of the two directories whose names changed
    // since: read anew. The root nobody reads ahead; the walk's find-first reads it.
    EXPECT_EQ(many.listingsTaken, 12 - 2) << text;
    EXPECT_GT(many.stats.used, 30u) << text;
    EXPECT_EQ(one.listingsTaken, 0);
  }
}

}  // namespace
}  // namespace trovix::testing
