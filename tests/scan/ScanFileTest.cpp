// The content scan of one file: how its lines are cut and shown, files that cannot be opened
// or read, and what messages pumped during the scan change.
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "ScanTestFixture.h"
#include "engine/DriveSelection.h"

namespace trovix::testing {
namespace {

using Entries = std::vector<std::string>;

TEST_F(ScanTest, LinesAsTheScanCutsAndShowsThem) {
  const std::string a147(147, 'a'), a148(148, 'a');
  struct Case {
    std::string content;
    const char* pattern;
    bool ignoreCase;
    Entries entries;
  };
  const Case cases[] = {
      // A DOS line loses its carriage return and the space for its line feed; a bare line
      // feed leaves one space.
      {"abc\r\ndef\n", "abc", true, {"--->abc"}},
      {"abc\n", "abc", true, {"--->abc "}},
      {"ab\r\r\n", "ab", true, {"--->ab\r"}},
      // Carriage returns alone end no line, and nothing is trimmed without a line feed.
      {"one\rtwo\rthree\r", "two.three", true, {"--->one\rtwo\rthree\r"}},
      {"xx abc\r", "abc", true, {"--->xx abc\r"}},
      // The excerpt starts 50 characters before the match, or at the line's start.
      {std::string(120, '-') + "abc\n", "abc", true, {"--->" + std::string(50, '-') + "abc "}},
      {std::string(50, '-') + "abc\n", "abc", true, {"--->" + std::string(50, '-') + "abc "}},
      {std::string(51, '-') + "abc\n", "abc", true, {"--->" + std::string(50, '-') + "abc "}},
      // 300 characters and a line feed are three lines: 148, 148, and 4 with the space.
      {a147 + "X" + std::string(148, 'b') + "cccc\n",
       "x",
       true,
       {"--->" + std::string(50, 'a') + "X"}},
      {a147 + "X" + std::string(148, 'b') + "cccc\n", "^b", true, {"--->" + std::string(148, 'b')}},
      {a147 + "X" + std::string(148, 'b') + "cccc\n", "c $", true, {"--->cccc "}},
      // No match across the 148 boundary or a line end; 148 characters leave the line feed
      // as a line of its own.
      {a147 + "XY\n", "xy", true, {}},
      {std::string(146, 'a') + "XY\n", "xy", true, {"--->" + std::string(50, 'a') + "XY"}},
      {a148 + "\nb", "^ ", true, {"---> "}},
      {"a\nb\n", "a b", true, {}},
      {"ab\n", "b $", true, {"--->ab "}},
      // NUL reads as a space; the end-of-file mark 0x1A means nothing.
      {std::string("a\0b\n", 4), "a b", true, {"--->a b "}},
      {std::string("x\0\0y", 4), "x  y", true, {"--->x  y"}},
      {"ab\x1A"
       "cd\x1A\nzz",
       "cd",
       true,
       {"--->ab\x1A"
        "cd\x1A "}},
      {"ab\x1A"
       "cd\x1A\nzz",
       "zz",
       true,
       {"--->zz"}},
      // Folding touches only A to Z, in the match text only.
      {"xx ABC\n", "abc", true, {"--->xx ABC "}},
      {"xx ABC\n", "abc", false, {}},
      {"xx ABC\n", "ABC", false, {"--->xx ABC "}},
      {"CAF\xC9\n", "\xE9", true, {}},
      {"caf\xE9\n", "\xE9", true, {"--->caf\xE9 "}},
      // One entry per line, the last line without a line feed included.
      {"abab abab\nx\nlast ab", "ab", true, {"--->abab abab ", "--->last ab"}},
      {"a\nb c\n", " ", true, {"--->a ", "--->b c "}},
      {"", ".", true, {}},
      {"", "^", true, {}},
  };
  for (const Case& c : cases) {
    file->content = c.content;
    const ScanOutcome out = ScanFor(c.pattern, c.ignoreCase);
    EXPECT_EQ(out.entries, c.entries) << c.pattern << " in " << c.content;
    EXPECT_EQ(out.found, !c.entries.empty()) << c.pattern << " in " << c.content;
    for (int i = 0; i < list.Count(); ++i) EXPECT_EQ(list.GetItemData(i), 0u);
  }
}

TEST_F(ScanTest, WithoutFoundTextTheFirstMatchEndsTheScanUnpumped) {
  file->content = "hit 1\nhit 2\n" + std::string(500000, 'z');
  int pumps = 0;
  window.SetPumpHook([&] { ++pumps; });
  const ScanOutcome out = ScanFor("hit", true, false);
  window.SetPumpHook(nullptr);
  EXPECT_EQ(out, (ScanOutcome{true, {}}));
  EXPECT_EQ(pumps, 0);
}

TEST_F(ScanTest, FileThatCannotBeOpenedIsReportedAndNotCounted) {
  Compile("x", true);
  engine.SearchState = SearchStateValue::Searching;
  EXPECT_FALSE(engine.ScanFile("c:\\Sub\\missing.txt", 0));
  ASSERT_EQ(window.boxes.size(), 1u);
  EXPECT_EQ(window.boxes[0].text, "Unable to open C:\\SUB\\MISSING.TXT");
  EXPECT_EQ(window.boxes[0].caption, "File Error");
  EXPECT_EQ(window.boxes[0].flags, unsigned(MbIconExclamation));

  // In a search the walk goes on with the next file.
  window.boxes.clear();
  fs.File('c', "", "a.txt", "x\n").unreadable = true;
  fs.File('c', "", "b.txt", "x\n");
  fileSpec.text = "*.TXT";
  searchText.text = "x";
  FillDrivesList(drives, fs);
  SelectCurrentDrive(drives, fs);
  engine.SearchState = SearchStateValue::Idle;
  // While the box is up, the status bar names the file it is about, though no pump has
  // dispatched yet.
  std::string shownWithBox;
  window.onMessageBox = [&](const HeadlessWindow::Box&) { shownWithBox = status.message; };
  engine.CmSearch();
  window.onMessageBox = nullptr;
  EXPECT_EQ(shownWithBox, "Searching: C:\\A.TXT");
  ASSERT_EQ(list.Count(), 1);
  EXPECT_NE(list.GetString(0).find("C:\\B.TXT"), std::string::npos);
  ASSERT_EQ(window.boxes.size(), 1u);
  EXPECT_EQ(window.boxes[0].text, "Unable to open C:\\A.TXT");
  EXPECT_EQ(status.message, "Search complete...1 file(s) found in 0 second(s)");
}

// A read error ends the file where it happened: what was read before it is scanned, a line
// cut by it included, and nothing is read after it.
TEST_F(ScanTest, ReadErrorEndsTheScanAtOnce) {
  struct Case {
    std::int64_t failAfter;
    const char* pattern;
    Entries entries;
  };
  const Case cases[] = {
      {0, "one", {}}, {12, "hit", {"--->two hit "}}, {12, "three", {}}, {9, "two h", {"--->two h"}},
      {9, "hit", {}},
  };
  for (const Case& c : cases) {
    for (std::size_t chunk : {0, 3}) {
      file->content = "one\ntwo hit\nthree\n";
      file->failAfter = c.failAfter;
      file->readChunk = chunk;
      file->failedReads = 0;
      const ScanOutcome out = ScanFor(c.pattern);
      EXPECT_EQ(out.entries, c.entries) << c.failAfter << " " << c.pattern;
      EXPECT_EQ(out.found, !c.entries.empty()) << c.failAfter << " " << c.pattern;
      EXPECT_EQ(file->failedReads, 1) << c.failAfter << " " << c.pattern;
    }
  }
}

// Filler lines that hold no candidate for the patterns below, long enough that the scan
// passes over several blocks in bulk before it reaches what follows.
std::string Filler() {
  std::string text;
  while (text.size() < 600000) text += "the quick brown fox jumps over the lazy dog\n";
  return text;
}

TEST_F(ScanTest, StopEndsTheScanAfterTheCurrentLine) {
  struct Case {
    std::string content;
    ScanOutcome outcome;
  };
  const Case cases[] = {
      {"hit 1\nhit 2\nhit 3\n", {true, {"--->hit 1 "}}},
      {Filler() + "hit\n", {false, {}}},  // stopped while lines are passed over in bulk
  };
  for (const Case& c : cases) {
    file->content = c.content;
    Compile("hit", true);
    window.SetPumpHook([&] { engine.CmStop(); });
    const ScanOutcome out = Scan(true, true);
    window.SetPumpHook(nullptr);
    EXPECT_EQ(out, c.outcome) << c.content.substr(0, 20);
    EXPECT_EQ(engine.SearchState, SearchStateValue::Stopped);
  }
}

// An option changed by a message applies from the line after the pump that ran it, whether
// that pump followed a matching line or stood for lines passed over in bulk.
TEST_F(ScanTest, OptionsChangedDuringTheScanApplyToTheLinesAfter) {
  struct Case {
    const char* name;
    std::string content;
    bool ignoreCase, display;
    std::function<void(SearchEngine&)> change;
    ScanOutcome outcome;
  };
  const auto foldOn = [](SearchEngine& e) { e.IgnoreCase = 1; };
  const auto foldOff = [](SearchEngine& e) { e.IgnoreCase = 0; };
  const auto showOn = [](SearchEngine& e) { e.DisplayFoundText = 1; };
  const auto showOff = [](SearchEngine& e) { e.DisplayFoundText = 0; };
  const Case cases[] = {
      {"fold on after a line", "abc\nABC\n", false, true, foldOn, {true, {"--->abc ", "--->ABC "}}},
      {"fold off after a line",
       "abc\nABC\nabc\n",
       true,
       true,
       foldOff,
       {true, {"--->abc ", "--->abc "}}},
      {"fold on in bulk", Filler() + "xx ABC\n", false, true, foldOn, {true, {"--->xx ABC "}}},
      {"fold off in bulk", Filler() + "xx ABC\n", true, true, foldOff, {false, {}}},
      {"found text off", "abc 1\nabc 2\nabc 3\n", true, true, showOff, {true, {"--->abc 1 "}}},
      {"found text on in bulk",
       Filler() + "abc 1\nabc 2\n",
       true,
       false,
       showOn,
       {true, {"--->abc 1 ", "--->abc 2 "}}},
  };
  for (const Case& c : cases) {
    file->content = c.content;
    Compile("abc", true);
    bool changed = false;
    window.SetPumpHook([&] {
      if (!changed) c.change(engine);
      changed = true;
    });
    const ScanOutcome out = Scan(c.ignoreCase, c.display);
    window.SetPumpHook(nullptr);
    EXPECT_EQ(out, c.outcome) << c.name;
  }
}

TEST_F(ScanTest, FullListEndsTheScanAtTheNextMatchAndTheFileCounts) {
  HeadlessResultList small(1);
  SearchEngine limited{{fileSpec, searchText, drives, small, status, window, window, fs, paths}};
  file->content = "hit 1\nhit 2\nhit 3\nhit 4\n";
  limited.Pattern = std::make_unique<TRegexp>("hit");
  limited.DisplayFoundText = 1;
  limited.SearchState = SearchStateValue::Searching;
  int pumps = 0;
  window.SetPumpHook([&] { ++pumps; });
  EXPECT_TRUE(limited.ScanFile("c:\\f.txt", 0));
  window.SetPumpHook(nullptr);
  EXPECT_EQ(small.Rendered(), "--->hit 1 \n");
  EXPECT_EQ(limited.ListFull, 1);
  EXPECT_EQ(pumps, 2);  // after hit 1 and hit 2 (refused); hit 3 ends the scan
}

// The peak resident size of this process in KiB, or -1 where the system does not tell it.
long PeakResidentKiB() {
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    if (key == "VmHWM:") {
      long kib = -1;
      status >> kib;
      return kib;
    }
  }
  return -1;
}

// Memory stays bounded whatever the file: no line feed in 2 GiB, a 300 MB line in which the
// literal stands at every 148-character boundary but never inside a line.
TEST_F(ScanTest, HugeLinesScanInBoundedMemory) {
  struct Case {
    std::string unit;
    std::uint64_t repeat;
    const char* pattern;
    ScanOutcome outcome;
  };
  const Case cases[] = {
      {"abcdefgh", std::uint64_t(1) << 28, "hb", {false, {}}},
      {std::string(147, 'x') + "y", std::uint64_t(1) << 21, "yx", {false, {}}},
      {std::string(147, 'x') + "y", std::uint64_t(1) << 21, "xy$", {true, {}}},
  };
  const long before = PeakResidentKiB();
  for (const Case& c : cases) {
    file->content = c.unit;
    file->repeat = c.repeat;
    EXPECT_EQ(ScanFor(c.pattern, true, !c.outcome.found), c.outcome) << c.pattern;
  }
  const long after = PeakResidentKiB();
  if (before >= 0) {
    EXPECT_LT(after - before, 64 * 1024);
  }
}

}  // namespace
}  // namespace trovix::testing
