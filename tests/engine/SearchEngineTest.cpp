// The Search and Stop commands and the walk, driven through the headless form over an
// in-memory file system.
#include <gtest/gtest.h>

#include <csignal>
#include <functional>

#include "FakeFileSystem.h"
#include "HeadlessForm.h"
#include "SmallStack.h"
#include "engine/DriveSelection.h"

namespace trovix {
namespace {

using testing::FakeFileSystem;

struct FakeDrives {
  FakeFileSystem fs;
};

class SearchTest : public ::testing::Test, protected FakeDrives, protected testing::HeadlessForm {
 protected:
  SearchTest() : HeadlessForm(fs) {
    fs.AddDrive('c');
    window.onTimer = [this](unsigned id) { engine.EvTimer(id); };
  }

  // Fills the drives list as the form's set-up does; `select` picks the drives instead.
  void Drives(const std::string& select = {}) {
    FillDrivesList(drives, fs);
    if (select.empty()) {
      SelectCurrentDrive(drives, fs);
      return;
    }
    for (char letter : select) {
      for (int i = 0; i < drives.Count(); ++i) {
        if (drives.GetString(i) == DriveEntry(letter)) drives.SetSel(i, true);
      }
    }
  }

  void Search(const std::string& fileName) {
    if (drives.Count() == 0) Drives();
    fileSpec.text = fileName;
    engine.CmSearch();
  }

  // The path of every entry, one per line.
  std::string Paths() const {
    std::string out;
    for (int i = 0; i < list.Count(); ++i) {
      const std::string entry = list.GetString(i);
      out += entry.substr(entry.rfind('\t') + 1);
      out += '\n';
    }
    return out;
  }

  // The message text at every pump, each made to dispatch, then "end: " and the text the
  // walk left for the summary to replace. `atPump` runs after each pump's text is taken.
  std::vector<std::string> SeenTexts(const std::string& fileName,
                                     std::function<void()> atPump = {}) {
    std::vector<std::string> seen;
    window.SetPumpHook([&] {
      seen.push_back(status.message);
      if (atPump) atPump();
    });
    status.recordMessages = true;
    status.messages.clear();
    Search(fileName);
    window.SetPumpHook(nullptr);
    status.recordMessages = false;
    const auto& set = status.messages;
    seen.push_back("end: " + (set.size() >= 2 ? set[set.size() - 2] : std::string("none")));
    return seen;
  }

  std::string Boxes() const {
    std::string out;
    for (const auto& box : window.boxes) {
      out += box.caption + ": " + box.text + " (" + std::to_string(box.flags) + ")\n";
    }
    return out;
  }
};

TEST_F(SearchTest, ListsMatchingFilesDepthFirstWithTheirPaths) {
  fs.File('c', "", "B.TXT", "12345");
  fs.File('c', "", "a.txt");
  fs.File('c', "", "readme");
  fs.File('c', "C", "c1.txt");
  fs.File('c', "A", "a1.TXT");
  fs.File('c', "A\\B", "b1.txt");
  fs.File('c', "A\\B", "b2.doc");
  Search("*.TXT");

  EXPECT_EQ(list.Rendered(),
            "03/07/94  14:05:08  0\t\tC:\\A.TXT\n"
            "03/07/94  14:05:08  5\t\tC:\\B.TXT\n"
            "03/07/94  14:05:08  0\t\tC:\\A\\A1.TXT\n"
            "03/07/94  14:05:08  0\t\tC:\\A\\B\\B1.TXT\n"
            "03/07/94  14:05:08  0\t\tC:\\C\\C1.TXT\n");
  // Paths keep the case in which they were built, each at its entry's item data.
  ASSERT_EQ(paths.Count(), 5u);
  const char* expected[] = {"c:\\a.txt", "c:\\B.TXT", "c:\\A\\a1.TXT", "c:\\A\\B\\b1.txt",
                            "c:\\C\\c1.txt"};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(paths.At(list.GetItemData(i)), expected[i]);
    EXPECT_EQ(list.GetItemData(i), std::uint32_t(i));
  }
  EXPECT_EQ(status.message, "Search complete...5 file(s) found in 0 second(s)");
  EXPECT_EQ(status.status, "Ready");
  EXPECT_TRUE(list.IsEnabled());
  EXPECT_EQ(engine.SearchState, SearchStateValue::Idle);
  EXPECT_EQ(engine.PriorFound, 5);
  EXPECT_TRUE(window.boxes.empty());
  EXPECT_FALSE(window.TimerRunning());
}

TEST_F(SearchTest, ControlBytesOfNamesShowAsQuestionMarksButPathsStayExact) {
  fs.File('c', "", "line\nfeed.txt", "hit\n");
  fs.File('c', "", "ret\rurn.txt", "hit\n");
  fs.File('c', "Esc\x1b[2K", "red\x1b[31m.txt", "hit\n");
  searchText.text = "hit";
  engine.DisplayFoundText = 1;
  Search("*.*");
  EXPECT_EQ(list.Rendered(),
            "--->hit \n"
            "03/07/94  14:05:08  4\t\tC:\\LINE?FEED.TXT\n"
            "--->hit \n"
            "03/07/94  14:05:08  4\t\tC:\\RET?URN.TXT\n"
            "--->hit \n"
            "03/07/94  14:05:08  4\t\tC:\\ESC?[2K\\RED?[31M.TXT\n");
  ASSERT_EQ(paths.Count(), 3u);
  EXPECT_EQ(paths.At(0), "c:\\line\nfeed.txt");
  EXPECT_EQ(paths.At(1), "c:\\ret\rurn.txt");
  EXPECT_EQ(paths.At(2), "c:\\Esc\x1b[2K\\red\x1b[31m.txt");
}

TEST_F(SearchTest, EmptyFileNameSearchesAllFiles) {
  fs.File('c', "", "a.txt");
  fs.File('c', "", "noext");
  fs.File('c', "D", ".hidden");
  Search("");
  EXPECT_EQ(fileSpec.text, "*.*");
  EXPECT_EQ(engine.LastFileSpec, "*.*");
  EXPECT_EQ(Paths(), "C:\\A.TXT\nC:\\NOEXT\nC:\\D\\.HIDDEN\n");
}

TEST_F(SearchTest, SearchPathsBuiltFromTheFileName) {
  fs.AddDrive('d');
  struct Case {
    const char* fileName;
    const char* currentDirectory;
    const char* firstPaths;  // the files-pass path of each drive
  } cases[] = {
      {"\\DOS\\*.EXE", "C:\\", "c:\\DOS\\*.EXE d:\\DOS\\*.EXE"},
      {"DOS\\*.EXE", "C:\\", "c:\\DOS\\*.EXE d:\\DOS\\*.EXE"},
      {".\\*.INI", "C:\\WINDOWS", "c:\\WINDOWS\\*.INI d:\\WINDOWS\\*.INI"},
      // At a root the current directory less its drive is a lone backslash.
      {".\\*.INI", "C:\\", "c:\\\\*.INI d:\\\\*.INI"},
  };
  Drives("cd");
  for (const Case& c : cases) {
    fs.currentDirectory = c.currentDirectory;
    fs.findFirstPaths.clear();
    Search(c.fileName);
    // Each drive's directory is missing: one files pass and one subdirectory pass each.
    ASSERT_EQ(fs.findFirstPaths.size(), 4u) << c.fileName;
    EXPECT_EQ(fs.findFirstPaths[0] + " " + fs.findFirstPaths[2], c.firstPaths) << c.fileName;
    EXPECT_EQ(status.message, "Search complete...0 file(s) found in 0 second(s)");
    EXPECT_TRUE(window.boxes.empty());
  }
}

TEST_F(SearchTest, EntryChecksEachShowTheirMessage) {
  fs.File('c', "", "a.txt");
  paths.Add("c:\\old");
  list.AddString("old entry");

  // A drive in the file name, and no drive selected: two messages, one summary.
  FillDrivesList(drives, fs);
  Search("c:\\*.TXT");
  EXPECT_EQ(Boxes(),
            "Filename Error: A drive specification cannot be included in the file name (16)\n"
            "Drives List Error: A search drive must be selected from the drives list box (16)\n");
  EXPECT_EQ(status.message, "Search aborted...0 file(s) found in 0 second(s)");
  EXPECT_TRUE(fs.findFirstPaths.empty());
  // The list was still emptied, and the texts recorded.
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(paths.Count(), 0u);
  EXPECT_EQ(engine.LastFileSpec, "c:\\*.TXT");
  EXPECT_EQ(engine.SearchState, SearchStateValue::Idle);
  EXPECT_EQ(status.status, "Ready");
}

TEST_F(SearchTest, NoDriveAndAnIllegalTextShowTwoMessages) {
  FillDrivesList(drives, fs);
  searchText.text = "*";
  Search("*.*");
  EXPECT_EQ(Boxes(),
            "Drives List Error: A search drive must be selected from the drives list box (16)\n"
            "Regular Expression Error: Expression is illegal (48)\n");
  EXPECT_EQ(status.message, "Search aborted...0 file(s) found in 0 second(s)");
  EXPECT_EQ(engine.Pattern, nullptr);

  window.boxes.clear();
  Drives();
  searchText.text = std::string(49, 'a');  // 49 literals fit; "*" repeats them too often
  searchText.text[48] = '*';
  Search("*.*");
  EXPECT_EQ(Boxes(), "");
  searchText.text = std::string(20, '[') + "a]";  // one class holds the other brackets
  Search("*.*");
  EXPECT_EQ(Boxes(), "");
}

TEST_F(SearchTest, IgnoreCaseFoldsTheTextButRecordsItAsTyped) {
  fs.File('c', "", "lower.txt", "xx abc yy\n");
  fs.File('c', "", "upper.txt", "xx ABC yy\n");
  searchText.text = "ABC";
  Search("*.TXT");
  EXPECT_EQ(engine.LastSearchText, "ABC");
  EXPECT_EQ(Paths(), "C:\\LOWER.TXT\nC:\\UPPER.TXT\n");
  engine.IgnoreCase = 0;
  Search("*.TXT");
  EXPECT_EQ(Paths(), "C:\\UPPER.TXT\n");
}

TEST_F(SearchTest, ClearListDuringAScanKeepsItemDataOnThePaths) {
  fs.File('c', "", "a.txt", "hit 1\n");
  fs.File('c', "", "b.txt", "hit 2\nhit 3\nhit 4\n");
  searchText.text = "hit";
  engine.DisplayFoundText = 1;
  // Clear list arrives while b.txt's second line is being scanned.
  bool cleared = false;
  window.SetPumpHook([&] {
    if (list.Count() == 3 && !cleared) engine.ClearFilesList(true);
    cleared = cleared || list.Count() == 0;
  });
  Search("*.TXT");
  window.SetPumpHook(nullptr);
  EXPECT_EQ(list.Rendered(),
            "--->hit 3 \n"
            "--->hit 4 \n"
            "03/07/94  14:05:08  18\t\tC:\\B.TXT\n");
  ASSERT_EQ(paths.Count(), 1u);
  EXPECT_EQ(paths.At(0), "c:\\b.txt");
  for (int i = 0; i < list.Count(); ++i) EXPECT_EQ(list.GetItemData(i), 0u) << i;
  // Each file was opened as the entry its record held, not looked up again by its path.
  EXPECT_EQ(fs.foundOpens, 2);
}

TEST_F(SearchTest, LongFieldsAreCut) {
  Drives();
  const std::string longSpec(100, 'F');
  const std::string longText(60, 'x');
  searchText.text = longText;
  Search(longSpec);
  EXPECT_EQ(engine.LastFileSpec, longSpec.substr(0, 79));
  EXPECT_EQ(engine.LastSearchText, longText.substr(0, 49));
}

TEST_F(SearchTest, MissingCurrentDirectoryAbortsTheSearch) {
  fs.File('c', "", "a.ini");
  fs.currentDirectoryFails = true;
  Search(".\\*.INI");
  EXPECT_EQ(Boxes(), "Filename Error: The current directory could not be determined (16)\n");
  EXPECT_EQ(status.message, "Search aborted...0 file(s) found in 0 second(s)");
  EXPECT_TRUE(fs.findFirstPaths.empty());
}

TEST_F(SearchTest, SummaryCountsTimerTicks) {
  fs.File('c', "", "a.txt");
  struct Case {
    int ticks;
    const char* summary;
  } cases[] = {
      {0, "Search complete...1 file(s) found in 0 second(s)"},
      {59, "Search complete...1 file(s) found in 59 second(s)"},
      {75, "Search complete...1 file(s) found in 1 minute(s), 15 second(s)"},
      {3600, "Search complete...1 file(s) found in 60 minute(s), 0 second(s)"},
  };
  for (const Case& c : cases) {
    bool ticked = false;
    window.SetPumpHook([&] {
      if (ticked) return;
      ticked = true;
      for (int i = 0; i < c.ticks; ++i) window.TickTimer();
    });
    Search("*.*");
    window.SetPumpHook(nullptr);
    EXPECT_EQ(status.message, c.summary);
    EXPECT_EQ(engine.ElapsedSeconds, c.ticks);
  }
}

TEST_F(SearchTest, TimerBlinksTheStatusSlot) {
  status.status = "Working";
  engine.EvTimer(0);
  EXPECT_EQ(status.status, "");
  engine.EvTimer(5);
  EXPECT_EQ(status.status, "Working");
  EXPECT_EQ(engine.ElapsedSeconds, 2);
}

TEST_F(SearchTest, WithoutClearOnSearchTheSummarySaysAdditional) {
  for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt"}) fs.File('c', "", name);
  engine.ClearOnSearch = 0;
  Search("*.TXT");
  EXPECT_EQ(status.message, "Search complete...4 file(s) found in 0 second(s)");
  Search("*.TXT");
  EXPECT_EQ(status.message, "Search complete...4 additional file(s) found in 0 second(s)");
  EXPECT_EQ(list.Count(), 8);
  // New paths take the next indexes.
  EXPECT_EQ(list.GetItemData(7), 7u);
  EXPECT_EQ(paths.At(7), "c:\\d.txt");
  EXPECT_EQ(engine.PriorFound, 8);
}

TEST_F(SearchTest, SubdirsOffSearchesOnlyTheStartingDirectory) {
  fs.File('c', "", "a.txt");
  fs.File('c', "A", "b.txt");
  engine.SearchSubdirs = 0;
  EXPECT_EQ(SeenTexts("*.TXT"), (std::vector<std::string>{
                                    "Searching: C:\\A.TXT",
                                    "end: Searching: C:\\A.TXT",
                                }));
  EXPECT_EQ(Paths(), "C:\\A.TXT\n");
}

TEST_F(SearchTest, ProgressTextsSeenAtPumpsAndWhenTheWalkEnds) {
  fs.File('c', "Sub", "x.txt");
  fs.Dir('c', "Sub\\Empty");
  EXPECT_EQ(SeenTexts("*.TXT"), (std::vector<std::string>{
                                    "Searching: C:\\SUB\\X.TXT",
                                    "Searching: C:\\SUB",  // after "."
                                    "Searching: C:\\SUB",  // after ".."
                                    "Searching: C:\\SUB\\EMPTY",
                                    "Searching: C:\\SUB\\EMPTY",
                                    "Searching: C:\\SUB\\EMPTY",  // Sub's pass, after Empty
                                    "Searching: C:\\SUB\\EMPTY",  // Sub's pass, after x.txt
                                    "Searching: C:\\SUB\\EMPTY",  // the root's, after Sub
                                    "end: Searching: C:\\SUB\\EMPTY",
                                }));

  // Where nothing dispatches, the walk's last text is still the one left at the end.
  status.recordMessages = true;
  status.messages.clear();
  Search("*.TXT");
  ASSERT_GE(status.messages.size(), 2u);
  EXPECT_EQ(status.messages[status.messages.size() - 2], "Searching: C:\\SUB\\EMPTY");
}

TEST_F(SearchTest, ProgressTextsWhenSubdirectoriesAreSwitchedOffDuringTheWalk) {
  // AAAA's subtree ends with A1's text; then subdirectories are switched off, so the next
  // directory, whose shorter path the walk writes over AAAA's, shows no text of its own.
  fs.Dir('c', "AAAA\\A1");
  fs.Dir('c', "B");
  int pumps = 0;
  EXPECT_EQ(SeenTexts("*.TXT",
                      [&] {
                        if (++pumps == 6) engine.SearchSubdirs = 0;  // the root's, after AAAA
                      }),
            (std::vector<std::string>{
                "Searching: C:\\AAAA",
                "Searching: C:\\AAAA",
                "Searching: C:\\AAAA\\A1",
                "Searching: C:\\AAAA\\A1",
                "Searching: C:\\AAAA\\A1",
                "Searching: C:\\AAAA\\A1",
                "Searching: C:\\AAAA\\A1",  // after B
                "end: Searching: C:\\AAAA\\A1",
            }));
}

TEST_F(SearchTest, HiddenAndDotDirectoriesAreNotEntered) {
  fs.Dir('c', "Hid").attributes = FaHidden;
  fs.File('c', "Hid", "a.txt");
  fs.Dir('c', "Sys").attributes = FaSystem;
  fs.File('c', "Sys", "a.txt");
  fs.File('c', ".git", "a.txt");
  fs.File('c', "Sub", "a.txt");
  fs.File('c', "Sub\\.cache", "a.txt");
  fs.File('c', "", ".a.txt");
  Search("*.TXT");
  EXPECT_EQ(Paths(), "C:\\.A.TXT\nC:\\SUB\\A.TXT\n");
}

TEST_F(SearchTest, MissingStartingDirectoryCountsNothing) {
  fs.File('c', "", "a.txt");
  Search("\\NOWHERE\\*.*");
  EXPECT_EQ(status.message, "Search complete...0 file(s) found in 0 second(s)");
  EXPECT_TRUE(window.boxes.empty());
}

// Stop pressed during the root's files pass: each pass still handles its first entry. The
// root has no "." and "..", so the first entry of its directory pass is the first matching
// entry of any kind: a directory there is walked (each of its passes handling one entry),
// a file is not entered and the walk ends.
TEST_F(SearchTest, StopEndsEachPassAfterItsFirstEntry) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> files;  // directory, name
    const char* text;                                        // the search text, "" for none
    const char* paths;
    int count;
  };
  const Case cases[] = {
      {"a file first: the directory pass ends on it",
       {{"", "1.txt"}, {"", "2.txt"}, {"A", "a1.txt"}, {"A", "a2.txt"}, {"B", "b1.txt"}},
       "",
       "C:\\1.TXT\n",
       1},
      {"a directory first: it is walked",
       {{"", "b.txt"}, {"", "c.txt"}, {"A", "a1.txt"}, {"A", "a2.txt"}, {"A\\X", "x1.txt"}},
       "",
       "C:\\B.TXT\nC:\\A\\A1.TXT\n",
       2},
      // Stopped while the first file is scanned, before any line matched.
      {"stopped in the scan of a first file", {{"", "0.bin"}, {"A", "a1.txt"}}, "needle", "", 0},
  };
  for (const Case& c : cases) {
    FakeFileSystem local;
    local.AddDrive('c');
    for (const auto& [dir, name] : c.files) {
      // 0.bin holds its match far enough in that the scan pumps before it gets there.
      std::string content = name == "0.bin" ? std::string(1 << 20, '\n') : "";
      local.File('c', dir, name, content + "needle\n");
    }
    testing::HeadlessForm form(local);
    FillDrivesList(form.drives, local);
    SelectCurrentDrive(form.drives, local);
    form.window.SetPumpHook([&] {
      if (form.engine.SearchState == SearchStateValue::Searching) form.engine.CmStop();
    });
    form.fileSpec.text = "*.*";
    form.searchText.text = c.text;
    form.engine.CmSearch();
    std::string paths;
    for (int i = 0; i < form.list.Count(); ++i) {
      const std::string entry = form.list.GetString(i);
      paths += entry.substr(entry.rfind('\t') + 1) + "\n";
    }
    EXPECT_EQ(paths, c.paths) << c.what;
    EXPECT_EQ(form.status.message,
              "Search stopped..." + std::to_string(c.count) + " file(s) found in 0 second(s)")
        << c.what;
  }

  // No further drive is started; Stop when idle does nothing.
  Search("*.TXT");
  engine.CmStop();
  EXPECT_EQ(engine.SearchState, SearchStateValue::Idle);
}

TEST_F(SearchTest, StopSkipsTheRemainingDrives) {
  fs.AddDrive('d');
  fs.File('c', "", "1.txt");
  fs.File('d', "", "2.txt");
  Drives("cd");
  window.Post([&] { engine.CmStop(); });
  Search("*.TXT");
  EXPECT_EQ(Paths(), "C:\\1.TXT\n");
  for (const auto& path : fs.findFirstPaths) EXPECT_EQ(path[0], 'c') << path;
}

TEST_F(SearchTest, InterruptSignalActsAsStop) {
  fs.File('c', "", "1.txt");
  fs.File('c', "", "2.txt");
  window.HandleSignal(SIGINT, [&] { engine.CmStop(); });
  bool raised = false;
  window.SetPumpHook([&] {
    if (!raised) std::raise(SIGINT);
    raised = true;
  });
  Search("*.TXT");
  window.SetPumpHook(nullptr);
  EXPECT_EQ(Paths(), "C:\\1.TXT\n");
  EXPECT_EQ(status.message, "Search stopped...1 file(s) found in 0 second(s)");
}

TEST_F(SearchTest, SecondSearchDuringASearchIsIgnored) {
  fs.File('c', "", "1.txt");
  fs.File('c', "", "2.txt");
  int presses = 0;
  window.SetPumpHook([&] {
    if (presses++ == 0) engine.CmSearch();
  });
  Search("*.TXT");
  window.SetPumpHook(nullptr);
  EXPECT_EQ(Paths(), "C:\\1.TXT\nC:\\2.TXT\n");
  EXPECT_EQ(status.message, "Search complete...2 file(s) found in 0 second(s)");
}

TEST_F(SearchTest, FullListStillCountsAndEndsWithTheNotice) {
  HeadlessResultList small(2);
  SearchEngine limited{{fileSpec, searchText, drives, small, status, window, window, fs, paths}};
  for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt"}) fs.File('c', "", name);
  Drives();
  fileSpec.text = "*.TXT";
  std::string statusAtNotice, messageAtNotice;
  window.onMessageBox = [&](const HeadlessWindow::Box&) {
    statusAtNotice = status.status;
    messageAtNotice = status.message;
  };
  limited.CmSearch();
  EXPECT_EQ(small.Count(), 2);
  // The refused entry's path is still stored; after that nothing is.
  EXPECT_EQ(paths.Count(), 3u);
  EXPECT_EQ(limited.ListFull, 1);
  EXPECT_EQ(Boxes(),
            "Files List Notice: The files list box was filled to capacity.  Not all scanned "
            "files were listed (48)\n");
  EXPECT_EQ(messageAtNotice, "Search complete...4 file(s) found in 0 second(s)");
  EXPECT_EQ(statusAtNotice, "Ready");

  // Without a clear, a full list keeps the next search from listing anything.
  limited.ClearOnSearch = 0;
  limited.CmSearch();
  EXPECT_EQ(paths.Count(), 3u);
  EXPECT_EQ(window.boxes.size(), 2u);
  EXPECT_EQ(status.message, "Search complete...4 additional file(s) found in 0 second(s)");
}

TEST_F(SearchTest, AWriteThroughListGetsTheSameEntriesAsTheyAreListed) {
  fs.File('c', "", "a.txt", "hit 1\nmiss\nhit 2\n");
  fs.File('c', "Sub", "b.txt", "hit 3\n");
  fs.File('c', "Sub", "c.txt", "hit 4\n");
  searchText.text = "hit";
  engine.DisplayFoundText = 1;
  Search("*.TXT");
  const std::string kept = list.Rendered();

  // Capacity 4: the fifth entry is refused, as by the list that keeps them.
  std::string written;
  WriteThroughResultList through([&](std::string_view text) { (written += text) += '\n'; }, 4);
  HeadlessResultList small(4);
  PathStore counted(PathStore::Keeping::CountOnly);
  SearchEngine streaming{
      {fileSpec, searchText, drives, through, status, window, window, fs, counted}};
  SearchEngine keeping{{fileSpec, searchText, drives, small, status, window, window, fs, paths}};
  streaming.DisplayFoundText = keeping.DisplayFoundText = 1;
  // At every pump, what is written so far is what the keeping list held at the same pump.
  std::vector<std::string> atPumps;
  window.SetPumpHook([&] { atPumps.push_back(written); });
  streaming.CmSearch();
  std::vector<std::string> streamed = std::move(atPumps);
  atPumps.clear();
  window.SetPumpHook([&] { atPumps.push_back(small.Rendered()); });
  keeping.CmSearch();
  window.SetPumpHook(nullptr);
  EXPECT_EQ(streamed, atPumps);
  EXPECT_EQ(written, small.Rendered());
  EXPECT_EQ(written, kept.substr(0, written.size()));
  EXPECT_EQ(through.Count(), 4);
  EXPECT_EQ(counted.Count(), paths.Count());
  EXPECT_EQ(streaming.ListFull, 1);
  // The latest entry is still there to read; older ones have gone.
  EXPECT_EQ(through.GetString(3), small.GetString(3));
  EXPECT_EQ(through.GetItemData(3), small.GetItemData(3));
  EXPECT_EQ(through.GetString(0), "");
  through.ClearList();
  EXPECT_EQ(through.Count(), 0);
  EXPECT_EQ(through.AddString("again"), 0);
}

TEST_F(SearchTest, WideCountsAndSizes) {
  // 70,000 files count 70,000; a 5 GiB file shows its size.
  for (int i = 0; i < 70000; ++i) {
    std::string name = std::to_string(i);
    name.insert(0, 1, 'f');
    fs.File('c', "Many", name.append(".dat"));
  }
  fs.File('c', "", "big.iso").size = 5368709120ull;
  Search("*.*");
  EXPECT_EQ(status.message, "Search complete...70001 file(s) found in 0 second(s)");
  EXPECT_EQ(list.Count(), 70001);
  EXPECT_NE(list.GetString(0).find("  5368709120\tC:\\BIG.ISO"), std::string::npos);
  EXPECT_EQ(paths.At(70000), "c:\\Many\\f9999.dat");
  EXPECT_EQ(list.GetItemData(70000), 70000u);
}

TEST_F(SearchTest, DeepChainIsWalkedToTheBottom) {
  constexpr int kDepth = 10000;
  std::string path;
  for (int i = 0; i < kDepth; ++i) path += i ? "\\d" : "d";
  fs.File('c', path, "bottom.txt");
  Drives();
  // A walk that recursed per level would overflow this stack.
  testing::RunOnSmallStack([&] { Search("BOTTOM.TXT"); });
  EXPECT_EQ(status.message, "Search complete...1 file(s) found in 0 second(s)");
  ASSERT_EQ(paths.Count(), 1u);
  EXPECT_EQ(paths.At(0).size(), 2 + 2 * kDepth + 11);
}

TEST_F(SearchTest, AllFixedSelectsDriveCAndAfter) {
  for (char letter : {'a', 'b', 'd'}) fs.AddDrive(letter);
  FillDrivesList(drives, fs);
  ApplyAllFixed(drives, fs, true);
  EXPECT_EQ(drives.GetSelIndexes(26), (std::vector<int>{2, 3}));
  EXPECT_FALSE(drives.IsEnabled());
  drives.Enable(true);
  drives.SetSel(0, true);
  ApplyAllFixed(drives, fs, false);
  EXPECT_EQ(drives.GetSelIndexes(26), (std::vector<int>{2}));
  EXPECT_TRUE(drives.IsEnabled());
}

TEST(AllFixed, WithoutDriveCEveryDriveIsSelected) {
  FakeFileSystem fs;
  fs.AddDrive('a');
  fs.AddDrive('x');
  fs.currentDrive = 0;
  HeadlessList drives;
  FillDrivesList(drives, fs);
  ApplyAllFixed(drives, fs, true);
  EXPECT_EQ(drives.GetSelIndexes(26), (std::vector<int>{0, 1}));
}

}  // namespace
}  // namespace trovix
