// Save and Save As, Open, Process and Command..., Copy and Clear list, driven through the
// headless form over a real temporary drive, with programs started for real where the test
// is about what they receive.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "ActionsSupport.h"
#include "HeadlessForm.h"
#include "TempTree.h"
#include "actions/ResultActions.h"
#include "engine/DriveSelection.h"
#include "engine/SearchEngine.h"
#include "platform/headless/Headless.h"
#include "platform/headless/HeadlessServices.h"
#include "platform/posix/PosixFileSystem.h"
#include "platform/posix/PosixOutputFiles.h"
#include "platform/posix/PosixProgramStarter.h"

namespace trovix {
namespace {

using testing::HeadlessForm;
using testing::Record;
using testing::TempTree;
using testing::TestStarter;
using testing::WaitForRecord;

// Drives the result commands through a headless form and compares what the list, dialogs, message
// boxes, list files and started programs show afterwards. A test usually puts files in the
// temporary drive, lets Search fill the list, picks an entry with Select and calls a command.
// Where a real program is started, the recorder leaves its arguments in a record file and Received
// reads them back; where starter.code is set instead, the test looks at starter.calls. Dialog
// answers, the selection and the editor text must be in place before the command runs, because the
// command reads them at once. gtest builds a new fixture for each test, so list, state and folders
// start fresh.
constexpr const char* kGeneralMessage =
    "Error in WinExec\n\nPossibly attempting to run a non-Windows application";

// The form over drive c (a temporary tree), with a scratch folder outside it for list files,
// records and the programs on the starter's PATH.
class ActionsTest : public ::testing::Test {
 protected:
  // The initializers pass references to members that are declared earlier, so fs can take the root
  // of tree and actions can take the controls of form. Moving a declaration below its user would
  // hand over an object that does not exist yet.
  ActionsTest()
      : fs({{'c', tree.root(), false}}),
        form(fs),
        actions({engine, list, editor, paths, fs, window, saveDialog, inputDialog, clipboard,
                 outputFiles, starter}) {
    // The folder must exist before the symlink to the recorder is made inside it, or
    // create_symlink throws.
    scratch.Dir("bin");
    scratch.Dir("home");
    // A program of the tests on the starter's PATH, under a name of its own.
    std::filesystem::create_symlink(testing::kRecorder, scratch.Path("bin/myedit"));
    // PATH and the XDG folders point into scratch, so programs and desktop entries installed on
    // the machine cannot change a result.
    environment.path = scratch.Path("bin");
    environment.xdgDataHome = scratch.Path("home/.local/share");
    environment.xdgDataDirs = scratch.Path("share");
    // The environment is filled in before the starter is built from it. The lambda reads
    // desktopEntry when it is called, so a test can still name a desktop editor after the fixture
    // is set up.
    posix = std::make_unique<PosixProgramStarter>(
        environment, [this](const StartEnvironment&) { return desktopEntry; });
    starter.real = posix.get();
    // Whatever the started programs do stays in the scratch folder: a file name that a shell
    // would take for commands finds no home of ours to act on.
    savedHome = std::getenv("HOME") ? std::getenv("HOME") : "";
    ::setenv("HOME", scratch.Path("home").c_str(), 1);
    ::setenv("TROVIX_RECORD", RecordPath().c_str(), 1);
    editor.text = "NOTEPAD.EXE";
    FillDrivesList(drives, fs);
    SelectCurrentDrive(drives, fs);
    // Drive c is the one drive left selected, which keeps a search inside the temporary tree.
    for (int i = 0; i < drives.Count(); ++i) drives.SetSel(i, drives.GetString(i) == "[-c-]");
  }
  // Environment variables belong to the whole process, so they are put back here before the next
  // test reads them.
  ~ActionsTest() override {
    ::unsetenv("TROVIX_RECORD");
    ::setenv("HOME", savedHome.c_str(), 1);
  }

  std::string RecordPath() const { return scratch.Path("record"); }

  // CmSearch returns when the search has ended, so callers can inspect the list on the next line.
  // Leaving out the text empties the search text field, so nothing stays there from an earlier
  // search.
  void Search(const std::string& filespec, const std::string& text = "") {
    fileSpec.text = filespec;
    searchText.text = text;
    engine.CmSearch();
  }

  // Selects the file entry that ends with `upperName`; answers its index.
  int Select(const std::string& upperName) {
    // The first entry with a matching end wins. The match is on the end alone, so "A.TXT" would
    // also pick an entry that ends with "DATA.TXT"; tests need names that are not the tail of
    // another.
    for (int i = 0; i < list.Count(); ++i) {
      const std::string entry = list.GetString(i);
      // The length is compared first because the sizes are unsigned: an entry shorter than the
      // name would make the subtraction wrap to a huge position, and compare would throw.
      if (entry.size() >= upperName.size() &&
          entry.compare(entry.size() - upperName.size(), upperName.size(), upperName) == 0) {
        list.SetSelIndex(i);
        return i;
      }
    }
    // ASSERT macros need a void function, so a plain failure is recorded here and the test runs on
    // with the old selection.
    ADD_FAILURE() << "no entry ends with " << upperName;
    return -1;
  }

  // What the started program received; fails the test when it never ran.
  std::vector<std::string> Received() {
    // The program runs as a process of its own and may write its record after the command has
    // returned, so the record has to be waited for.
    const std::optional<Record> record = WaitForRecord(RecordPath());
    if (!record) {
      ADD_FAILURE() << "the program did not run";
      return {};
    }
    // Removing the record keeps the next call from reading the arguments of this program again,
    // which matters to tests that start several programs in a loop.
    std::filesystem::remove(RecordPath());
    return record->argv;
  }

  // Puts all the boxes shown so far into one string, so a single comparison checks number, order,
  // caption, text and flags. An empty result means that no box was shown; the number in
  // parentheses is the flags value in decimal.
  std::string Boxes() const {
    std::string out;
    for (const auto& box : window.boxes) {
      out += box.caption + ": " + box.text + " (" + std::to_string(box.flags) + ")\n";
    }
    return out;
  }

  // The list file as it must be for the list's present entries.
  std::string ExpectedListFile() const {
    // The header comes from the engine's last search, not from the form's fields, which may have
    // been edited since. The result follows the list as it is now, so it must be taken before the
    // list changes again.
    std::string out = "Search File Spec: " + engine.LastFileSpec + "\r\n" +
                      "Search Text     : " + engine.LastSearchText + "\r\n\r\nFiles found:\r\n\r\n";
    for (int i = 0; i < list.Count(); ++i) out += list.GetString(i) + "\r\n";
    return out;
  }

  // Two separate trees: what goes into tree can turn up in a search, while list files and records
  // in scratch cannot add entries to the list.
  TempTree tree;
  TempTree scratch;
  PosixFileSystem fs;
  HeadlessForm form;
  // These references are short names for parts of form, so form must be declared before them.
  HeadlessEdit& fileSpec = form.fileSpec;
  HeadlessEdit& searchText = form.searchText;
  HeadlessList& drives = form.drives;
  HeadlessResultList& list = form.list;
  HeadlessStatusBar& status = form.status;
  HeadlessWindow& window = form.window;
  PathStore& paths = form.paths;
  SearchEngine& engine = form.engine;
  HeadlessEdit editor;
  HeadlessSaveDialog saveDialog;
  HeadlessInputDialog inputDialog;
  HeadlessClipboard clipboard;
  PosixOutputFiles outputFiles;
  // Stands between the actions and the real starter and keeps the words of the starts in calls. A
  // test that sets code gets that code back as the result of the start.
  TestStarter starter;
  ResultActions actions;
  StartEnvironment environment;
  std::string desktopEntry;
  // Held by pointer because it can be built only after the constructor body has filled in
  // environment.
  std::unique_ptr<PosixProgramStarter> posix;
  std::string savedHome;
};

// ---- Save and Save As

TEST_F(ActionsTest, ListFileHoldsTheHeaderAndEveryEntryWithCrLf) {
  // Two of the three lines hold the word, so this file gives two found lines and then its own
  // entry.
  tree.File("a.txt", "one\nneedle here\nthree needle\n");
  tree.File("b.txt", "nothing\n");
  tree.Dir("sub");
  tree.File("sub/c.txt", "needle\n");
  struct Case {
    const char* name;
    const char* text;
    bool foundText;
    std::string header;
  };
  const Case cases[] = {
      {"found lines", "needle", true,
       "Search File Spec: *.TXT\r\nSearch Text     : needle\r\n\r\nFiles found:\r\n\r\n"},
      {"no search text", "", false,
       "Search File Spec: *.TXT\r\nSearch Text     : \r\n\r\nFiles found:\r\n\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Set before the search, since it decides whether found lines are put into the list at all.
    engine.DisplayFoundText = c.foundText;
    Search("*.TXT", c.text);
    const std::string name =
        scratch.Path(std::string("list-") + (c.foundText ? "1" : "2") + ".vxl");
    // Save As asks for a name even in the second round, when the first save has already given the
    // list a file, so each round queues an answer.
    saveDialog.answers.push_back(name);
    actions.CmSaveAs();
    EXPECT_EQ(Boxes(), "");
    const std::string bytes = testing::ReadFile(name);
    EXPECT_EQ(bytes, ExpectedListFile());
    // The header is also compared with literal text, because ExpectedListFile takes its values
    // from the engine and would agree with a wrong value there.
    EXPECT_EQ(bytes.substr(0, c.header.size()), c.header);
    if (c.foundText) {
      // Each found line on its own line, in list order, before the entry of its file.
      const std::size_t found = bytes.find("--->");
      ASSERT_NE(found, std::string::npos);
      EXPECT_LT(found, bytes.find("\\A.TXT\r\n"));
      EXPECT_EQ(list.Count(), 5);  // two lines of a.txt, a.txt, one line of c.txt, c.txt
    } else {
      // Without a search text the content does not matter, so b.txt is listed too: a.txt, b.txt
      // and sub/c.txt.
      EXPECT_EQ(list.Count(), 3);
      EXPECT_EQ(bytes.find("--->"), std::string::npos);
    }
  }
}

// Follows the name of the list file through its states. A cancelled dialog leaves the list
// Untitled, a written file makes it Named, and from then on Save writes without asking, even after
// Clear list.
TEST_F(ActionsTest, UntitledUntilAFileIsWrittenThenSaveWritesWithoutADialog) {
  tree.File("a.txt");
  tree.File("b.doc");
  Search("*.TXT");
  saveDialog.answers = {std::nullopt};  // the first Save As is cancelled
  // A leftover name shows that an Untitled list offers an empty name in the dialog whatever the
  // buffer held.
  actions.SaveData.fileName = "stale.vxl";
  actions.CmSaveAs();
  ASSERT_EQ(saveDialog.shown.size(), 1u);
  EXPECT_EQ(saveDialog.shown[0].fileName, "");
  EXPECT_EQ(engine.Untitled, 1);

  // Still Untitled: Save shows the dialog, with an empty name; the name typed without an
  // extension gets "Vxl".
  saveDialog.answers = {scratch.Path("results")};
  actions.CmSave();
  ASSERT_EQ(saveDialog.shown.size(), 2u);
  EXPECT_EQ(saveDialog.shown[1].fileName, "");
  EXPECT_EQ(saveDialog.shown[1].filterDescription, "Vix File Lists (*.VXL)");
  EXPECT_EQ(saveDialog.shown[1].filterPattern, "*.vxl");
  EXPECT_EQ(saveDialog.shown[1].defaultExtension, "Vxl");
  EXPECT_EQ(saveDialog.shown[1].initialDirectory, "");
  // "results" has no extension, so a dot and the default extension "Vxl" are added in exactly that
  // case, which counts on a file system that tells cases apart.
  const std::string file = scratch.Path("results.Vxl");
  EXPECT_EQ(actions.SaveData.fileName, file);
  EXPECT_EQ(engine.Untitled, 0);
  EXPECT_EQ(testing::ReadFile(file), ExpectedListFile());

  // Named: Save As starts with the full name; cancelling it writes nothing.
  saveDialog.answers = {std::nullopt};
  actions.CmSaveAs();
  ASSERT_EQ(saveDialog.shown.size(), 3u);
  EXPECT_EQ(saveDialog.shown[2].fileName, file);

  // After Clear list and a new search, Save writes the new list over the same file at once.
  actions.CmClearList();
  EXPECT_EQ(actions.SaveData.fileName, file);
  // The other pattern gives a list without A.TXT, so the checks below can tell a full overwrite
  // from an append or from an untouched file.
  Search("*.DOC");
  actions.CmSave();
  // The count is still three, so this Save showed no dialog.
  EXPECT_EQ(saveDialog.shown.size(), 3u);
  const std::string bytes = testing::ReadFile(file);
  EXPECT_EQ(bytes, ExpectedListFile());
  EXPECT_NE(bytes.find("Search File Spec: *.DOC\r\n"), std::string::npos);
  EXPECT_NE(bytes.find("\\B.DOC\r\n"), std::string::npos);
  EXPECT_EQ(bytes.find("A.TXT"), std::string::npos);
  EXPECT_EQ(Boxes(), "");
}

// Three different ways to fail end in the same message, and none of them may turn an Untitled list
// into a Named one.
TEST_F(ActionsTest, FilesThatCannotBeWrittenAreReportedAndNoSave) {
  tree.File("a.txt");
  Search("*.*");
  scratch.Dir("folder.vxl");
  // On Linux /dev/full can be opened but refuses the data with "no space left". This case
  // therefore passes only if errors after a successful open are noticed as well.
  std::filesystem::create_symlink("/dev/full", scratch.Path("full.vxl"));
  struct Case {
    const char* name;
    std::string file;
  };
  const Case cases[] = {
      {"a directory", scratch.Path("folder.vxl")},
      {"a missing folder", scratch.Path("no/such/list.vxl")},
      {"a device that is full", scratch.Path("full.vxl")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    window.boxes.clear();
    saveDialog.answers = {c.file};
    // The list is still Untitled after each failure, so Save asks again in every round and uses up
    // one answer.
    actions.CmSave();
    EXPECT_EQ(Boxes(), "File Error: Unable to open file (48)\n");
    EXPECT_EQ(engine.Untitled, 1);
    // The buffer keeps the name last chosen.
    EXPECT_EQ(actions.SaveData.fileName, c.file);
  }
  // A missing folder in the chosen path is not created on the way.
  EXPECT_FALSE(std::filesystem::exists(scratch.Path("no")));

  // Named: a failing Save As leaves it Named and names the failing file; Save tries it again.
  saveDialog.answers = {scratch.Path("good.vxl"), scratch.Path("full.vxl")};
  actions.CmSave();
  // Save took good.vxl and made the list Named; this Save As takes full.vxl and fails. Clearing
  // the boxes afterwards leaves just the message of the last Save to compare.
  actions.CmSaveAs();
  window.boxes.clear();
  actions.CmSave();
  EXPECT_EQ(Boxes(), "File Error: Unable to open file (48)\n");
  EXPECT_EQ(engine.Untitled, 0);
  EXPECT_EQ(actions.SaveData.fileName, scratch.Path("full.vxl"));
  // Three dialogs in the loop and two after it. The last Save added none, because the list was
  // Named by then.
  EXPECT_EQ(saveDialog.shown.size(), 5u);
}

TEST_F(ActionsTest, WithoutPermissionTheFileIsReported) {
  // Root may write into a folder whatever its mode says, so the save would succeed and the test
  // would fail for no reason.
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
  tree.File("a.txt");
  Search("*.*");
  // Mode 0555 allows reading and entering the folder but not creating a file in it.
  scratch.Dir("locked", 0555);
  saveDialog.answers = {scratch.Path("locked/list.vxl")};
  actions.CmSave();
  EXPECT_EQ(Boxes(), "File Error: Unable to open file (48)\n");
  EXPECT_EQ(engine.Untitled, 1);
}

TEST_F(ActionsTest, SaveCopyAndClearDuringASearchTakeTheEntriesListedSoFar) {
  for (int i = 0; i < 6; ++i) tree.File("f" + std::to_string(i) + ".txt");
  fileSpec.text = "*.TXT";
  const std::string file = scratch.Path("during.vxl");
  saveDialog.answers = {file};
  std::string savedList, copiedText;
  int savedAt = -1;
  // The hook runs while the search is under way and stands for a user who picks commands in the
  // middle of it.
  window.SetPumpHook([&] {
    // The savedAt test makes this happen once, even if the hook runs again while the list still
    // has two entries.
    if (savedAt < 0 && list.Count() == 2) {
      savedAt = list.Count();
      // A failing ASSERT leaves the lambda, not the test; the check of savedAt after the search
      // still runs.
      ASSERT_EQ(engine.SearchState, SearchStateValue::Searching);
      EXPECT_TRUE(actions.HasEntries());
      actions.CmSave();  // Untitled: the dialog, then the file
      // The expected text is taken here because the list goes on growing to six entries, and the
      // file must hold the two that were present.
      savedList = ExpectedListFile();
      actions.CmCopy();
      copiedText = list.Rendered();
    }
  });
  engine.CmSearch();
  // The hook refers to local variables of this test, so it is taken out before they end.
  window.SetPumpHook({});
  EXPECT_EQ(savedAt, 2);
  EXPECT_EQ(testing::ReadFile(file), savedList);
  EXPECT_NE(savedList.find("Search File Spec: *.TXT\r\n"), std::string::npos);
  EXPECT_EQ(clipboard.text, copiedText);
  // The search went on after them.
  EXPECT_EQ(list.Count(), 6);
  EXPECT_EQ(engine.SearchState, SearchStateValue::Idle);
}

TEST_F(ActionsTest, ClearListDuringASearchLetsItGoOnFromIndexZero) {
  for (int i = 0; i < 6; ++i) tree.File("f" + std::to_string(i) + ".txt");
  fileSpec.text = "*.TXT";
  bool cleared = false;
  window.SetPumpHook([&] {
    if (!cleared && list.Count() == 3) {
      cleared = true;
      // Empties the list and its paths while the search is still adding to them, so later entries
      // must be numbered from zero again to find their paths.
      actions.CmClearList();
      EXPECT_FALSE(actions.HasEntries());
    }
  });
  engine.CmSearch();
  window.SetPumpHook({});
  ASSERT_TRUE(cleared);
  ASSERT_GT(list.Count(), 0);
  // Three of the six files were listed before the clear and are not listed again, so fewer than
  // six must remain.
  EXPECT_LT(list.Count(), 6);
  // Every entry listed after the clear still opens its own file.
  for (int i = 0; i < list.Count(); ++i) {
    list.SetSelIndex(i);
    const std::optional<std::string> path = actions.SelectedPath();
    ASSERT_TRUE(path);
    const std::string entry = list.GetString(i);
    // The text after the last tab is the path in upper case. Comparing it with SelectedPath shows
    // that the entry and its stored path index still belong together.
    EXPECT_EQ(entry.substr(entry.rfind('\t') + 1), ToUpperAscii(*path));
  }
}

// ---- Copy and Clear list

TEST_F(ActionsTest, CopyPutsEveryEntryWithALineFeedOnTheClipboard) {
  list.AddString("0123456789");
  list.AddString("abcd");
  list.AddString("12/31/99  23:59:58  7\t\tC:");
  // Dates and times take 8 + 2 + 8 characters, then two blanks, "7", two tabs and "C:" make 25.
  // With the line feeds the copied text is 11 + 5 + 26 = 42 bytes.
  ASSERT_EQ(list.GetStringLength(2), 25);
  list.SetSelIndex(1);
  actions.CmCopy();
  ASSERT_TRUE(clipboard.text);
  EXPECT_EQ(*clipboard.text, "0123456789\nabcd\n12/31/99  23:59:58  7\t\tC:\n");
  EXPECT_EQ(clipboard.text->size(), 42u);
  // Copy changes nothing in the form.
  EXPECT_EQ(list.Count(), 3);
  EXPECT_EQ(list.GetSelIndex(), 1);

  // A clipboard another program holds keeps its text, and nothing is reported.
  clipboard.available = false;
  // The extra entry makes the list differ from the text on the clipboard, so a second copy that
  // got through would change the size from 42.
  list.AddString("more");
  actions.CmCopy();
  // Two calls show that the copy was tried and refused, not skipped.
  EXPECT_EQ(clipboard.calls, 2);
  EXPECT_EQ(clipboard.text->size(), 42u);
  EXPECT_EQ(Boxes(), "");
}

TEST_F(ActionsTest, ClearListEmptiesTheListButKeepsTheListFileAndTheCommandText) {
  tree.File("a.txt");
  tree.File("b.txt");
  Search("*.TXT");
  saveDialog.answers = {scratch.Path("kept.vxl")};
  actions.CmSave();
  // The values from here on are all different from their cleared state, so each check below can
  // tell what Clear list resets from what it leaves alone.
  actions.CommandBuffer = "myedit -x";
  list.SetSelIndex(1);
  list.SetHorizontalExtent(500);
  engine.PriorFound = 2;
  engine.ListFull = 1;
  status.message = "Search complete";
  ASSERT_TRUE(actions.HasEntries());
  ASSERT_TRUE(actions.HasSelection());

  actions.CmClearList();
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(list.GetSelIndex(), -1);
  EXPECT_EQ(list.GetHorizontalExtent(), 0);
  EXPECT_EQ(paths.Count(), 0u);
  EXPECT_EQ(status.message, "");
  EXPECT_EQ(engine.PriorFound, 0);
  EXPECT_EQ(engine.ListFull, 0);
  // The list stays Named, so the next Save would go to kept.vxl without a dialog.
  EXPECT_EQ(engine.Untitled, 0);
  EXPECT_EQ(actions.SaveData.fileName, scratch.Path("kept.vxl"));
  EXPECT_EQ(actions.CommandBuffer, "myedit -x");
  EXPECT_EQ(engine.LastFileSpec, "*.TXT");
  EXPECT_FALSE(actions.HasEntries());
  EXPECT_FALSE(actions.HasSelection());
}

TEST_F(ActionsTest, EnablersFollowTheEntriesAndTheSelectionOnly) {
  EXPECT_FALSE(actions.HasEntries());
  EXPECT_FALSE(actions.HasSelection());
  list.AddString("one");
  EXPECT_TRUE(actions.HasEntries());
  EXPECT_FALSE(actions.HasSelection());
  list.SetSelIndex(0);
  // The state is set by hand, without a search running, to show that it has no influence on the
  // two answers.
  engine.SearchState = SearchStateValue::Searching;
  EXPECT_TRUE(actions.HasEntries());
  EXPECT_TRUE(actions.HasSelection());
  engine.SearchState = SearchStateValue::Idle;
}

// ---- Open, Process and Command...

TEST_F(ActionsTest, APathReachesTheProgramAsOneArgumentWhateverItHolds) {
  // The names hold what a shell would act on: separators, substitutions, quotes, pipes, a line
  // break and a trailing blank. "-rf" would look like an option if it were passed without its
  // folder.
  const std::vector<std::string> names = {
      "x; rm -rf ~", "$(touch pwned)", "it's \"quoted\" `too`",   "-rf",
      "line\nbreak", "two  blanks ",   "semi;colon&amp|pipe>out",
  };
  for (const std::string& name : names) tree.File(name, "text\n");
  Search("*.*");
  editor.text = "myedit";
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    // The entry shows a control byte as "?"; the program still gets the exact name.
    std::string shown = ToUpperAscii(name);
    for (char& ch : shown) {
      if (ch == '\n') ch = '?';
    }
    // Entries are in upper case, so the name is converted first and its line break replaced, or
    // Select would find nothing.
    Select(shown);
    actions.CmOpen();
    // Exactly two arguments means that the path was neither split at blanks nor stripped of its
    // last one.
    EXPECT_EQ(Received(), (std::vector<std::string>{"myedit", tree.Path(name)}));
  }
  EXPECT_EQ(Boxes(), "");
  // Nothing a shell would have made of the names happened.
  EXPECT_FALSE(std::filesystem::exists("pwned"));
  EXPECT_FALSE(std::filesystem::exists(scratch.Path("pwned")));
  EXPECT_FALSE(std::filesystem::exists(tree.Path("out")));
  EXPECT_TRUE(std::filesystem::exists(scratch.Path("home")));
}

TEST_F(ActionsTest, TheEditorFieldGivesTheProgramAndItsOptions) {
  tree.File("notes.txt", "text\n");
  Search("*.TXT");
  Select("NOTES.TXT");
  const std::string path = tree.Path("notes.txt");
  // The desktop's text editor, launched as its desktop entry by a gtk-launch of the tests.
  std::filesystem::create_symlink(testing::kRecorder, scratch.Path("bin/gtk-launch"));
  // Must be set before the first Open; the fixture's lambda hands it to the starter when it looks
  // for the desktop's editor.
  desktopEntry = "org.example.Editor.desktop";
  struct Case {
    std::string field;
    std::vector<std::string> argv;
  };
  // Longer than the 79 characters that are used: "myedit " takes 7 of them, which leaves 72
  // letters of this option.
  const std::string longOption(100, 'a');
  const Case cases[] = {
      {"myedit -w --line=3", {"myedit", "-w", "--line=3", path}},
      {"  myedit   -w ", {"myedit", "-w", path}},
      // Only the first 79 characters of the field: "myedit " and 72 letters.
      {"myedit " + longOption, {"myedit", std::string(72, 'a'), path}},
      // Not found as typed: in lower case, without ".EXE".
      {"MYEDIT.EXE /x", {"myedit", "/x", path}},
      {"", {"gtk-launch", "org.example.Editor.desktop", path}},
      {"NOTEPAD.EXE", {"gtk-launch", "org.example.Editor.desktop", path}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    editor.text = c.field;
    actions.CmOpen();
    EXPECT_EQ(Received(), c.argv);
  }
  EXPECT_EQ(Boxes(), "");
  // An empty field is NOTEPAD.EXE followed by the path.
  starter.code = kStarted;
  editor.text = "";
  actions.CmOpen();
  // The starter is given NOTEPAD.EXE itself, while the loop above saw gtk-launch run. The change
  // to the desktop's editor therefore happens after the call recorded here.
  EXPECT_EQ(starter.calls.back(), (std::vector<std::string>{"NOTEPAD.EXE", path}));
}

TEST_F(ActionsTest, ProcessRunsTheSelectedFileItselfWithoutArguments) {
  tree.File("data.txt");
  // The selected file is a copy of the recorder, so it reports its own arguments when Process runs
  // it. The blanks and the semicolon show that the path is not taken apart.
  std::filesystem::copy_file(testing::kRecorder, tree.Path("x; rm -rf ~"));
  ::chmod(tree.Path("x; rm -rf ~").c_str(), 0755);
  Search("*.*");
  Select("X; RM -RF ~");
  actions.CmProcess();
  // One argument, the program's own path, means that nothing was passed to it.
  EXPECT_EQ(Received(), (std::vector<std::string>{tree.Path("x; rm -rf ~")}));
  EXPECT_EQ(Boxes(), "");
}

TEST_F(ActionsTest, CommandAsksForTheProgramAndRemembersWhatWasAccepted) {
  tree.File("notes.txt", "text\n");
  std::filesystem::copy_file(testing::kRecorder, tree.Path("-tool"));
  ::chmod(tree.Path("-tool").c_str(), 0755);
  Search("*.*");
  Select("NOTES.TXT");

  // One answer for each of the next three commands: accepted, cancelled (nullopt), accepted.
  inputDialog.answers = {"myedit -o", std::nullopt, "MyEdit.exe"};
  actions.CmCommand();
  EXPECT_EQ(Received(), (std::vector<std::string>{"myedit", "-o", tree.Path("notes.txt")}));
  ASSERT_EQ(inputDialog.calls.size(), 1u);
  EXPECT_EQ(inputDialog.calls[0].title, "Command");
  EXPECT_EQ(inputDialog.calls[0].prompt, "Enter a Windows application to open the file:");
  EXPECT_EQ(inputDialog.calls[0].text, "");
  // The same limit of 79 characters applies to the text taken from the editor field.
  EXPECT_EQ(inputDialog.calls[0].maxLength, 79u);
  EXPECT_EQ(actions.CommandBuffer, "myedit -o");

  // Cancelled: nothing started, the text accepted before stays and is offered again.
  const std::size_t started = starter.calls.size();
  actions.CmCommand();
  EXPECT_EQ(starter.calls.size(), started);
  EXPECT_EQ(actions.CommandBuffer, "myedit -o");
  actions.CmCommand();
  EXPECT_EQ(inputDialog.calls[2].text, "myedit -o");
  // The program is found as "myedit", in lower case and without ".exe", while the remembered text
  // keeps the spelling that was typed.
  EXPECT_EQ(Received(), (std::vector<std::string>{"myedit", tree.Path("notes.txt")}));
  EXPECT_EQ(actions.CommandBuffer, "MyEdit.exe");

  // An empty text accepted: the command line begins with a blank and its first word is the
  // path, here a program whose name starts with "-".
  Select("-TOOL");
  inputDialog.answers = {""};
  actions.CmCommand();
  EXPECT_EQ(Received(), (std::vector<std::string>{tree.Path("-tool")}));
  EXPECT_EQ(actions.CommandBuffer, "");
  EXPECT_EQ(Boxes(), "");
}

TEST_F(ActionsTest, CommandReadsTheSelectionAfterTheDialogCloses) {
  tree.File("a.txt");
  tree.File("b.txt");
  Search("*.TXT");
  Select("A.TXT");
  // Changes the selection while the dialog is open. A path read before the dialog would still be
  // a.txt.
  inputDialog.onShow = [this] { Select("B.TXT"); };
  inputDialog.answers = {"myedit"};
  actions.CmCommand();
  EXPECT_EQ(Received(), (std::vector<std::string>{"myedit", tree.Path("b.txt")}));
}

TEST_F(ActionsTest, StartFailuresShowTheirMessageUnderTheCommandsCaption) {
  tree.File("plain.txt", "not a program\n");
  // Mode 0755 gets this file past the permission check, so the failure comes from its content;
  // plain.txt covers the missing permission.
  tree.File("garbage.bin", "\x01\x02 not a program either\n", 0755);
  tree.Dir("folder");
  Search("*.*");
  // Written to scratch after the search, so it is on the starter's PATH but not in the list.
  scratch.File("bin/noexec", "#!/bin/sh\n", 0644);
  struct Case {
    const char* name;
    // The setup sits in a function so that it runs in its own round. Done while the table is
    // built, the last editor text and selection would hold for all the cases.
    std::function<void()> act;
    std::string box;
  };
  const Case cases[] = {
      {"a program that is nowhere",
       [&] {
         editor.text = "no-such-program";
         Select("PLAIN.TXT");
         actions.CmOpen();
       },
       "Open Error: The specified file was not found (48)\n"},
      {"a typed path whose folder is missing",
       [&] {
         // A typed path whose folder is missing gets the "path" message, while the bare name in
         // the case before gets the "file" message.
         editor.text = scratch.Path("missing/editor");
         Select("PLAIN.TXT");
         actions.CmOpen();
       },
       "Open Error: The specified path was not found (48)\n"},
      {"a file on PATH without execute permission",
       [&] {
         inputDialog.answers = {"noexec"};
         Select("PLAIN.TXT");
         actions.CmCommand();
       },
       "Command Error: The .EXE file is invalid (48)\n"},
      {"a file without execute permission",
       [&] {
         Select("PLAIN.TXT");
         actions.CmProcess();
       },
       "Process Error: The .EXE file is invalid (48)\n"},
      {"a file that is no program",
       [&] {
         Select("GARBAGE.BIN");
         actions.CmProcess();
       },
       "Process Error: The .EXE file is invalid (48)\n"},
      {"a folder as the program",
       [&] {
         inputDialog.answers = {scratch.Path("bin")};
         Select("PLAIN.TXT");
         actions.CmCommand();
       },
       std::string("Command Error: ") + kGeneralMessage + " (48)\n"},
      {"NOTEPAD.EXE with no desktop editor",
       [&] {
         // This test leaves desktopEntry as it was built, so there is no editor to put in place of
         // NOTEPAD.EXE.
         editor.text = "NOTEPAD.EXE";
         Select("PLAIN.TXT");
         actions.CmOpen();
       },
       "Open Error: The specified file was not found (48)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    window.boxes.clear();
    c.act();
    EXPECT_EQ(Boxes(), c.box);
  }
  // Nothing else changed.
  EXPECT_EQ(list.Count(), 2);
}

TEST_F(ActionsTest, EveryStartCodeOfThirtyTwoOrLessHasItsMessage) {
  tree.File("a.txt");
  Search("*.*");
  list.SetSelIndex(0);
  // Runs one past 32, since 33 is the first code that counts as started and must show no box.
  for (unsigned code = 0; code <= 33; ++code) {
    SCOPED_TRACE(code);
    window.boxes.clear();
    starter.code = code;
    actions.CmProcess();
    std::string message;
    switch (code) {
      case 0:
        message = "The system is out of memory resources";
        break;
      case 2:
        message = "The specified file was not found";
        break;
      case 3:
        message = "The specified path was not found";
        break;
      case 11:
        message = "The .EXE file is invalid";
        break;
      case 33:
        break;
      // The codes without a text of their own, such as 1, 5 or 32, share the general message.
      default:
        message = kGeneralMessage;
    }
    EXPECT_EQ(Boxes(), message.empty() ? "" : "Process Error: " + message + " (48)\n");
  }
}

TEST_F(ActionsTest, OpenPastEntry65536ActsOnItsOwnFile) {
  tree.File("other.txt");
  tree.File("target.txt");
  // Index 65,541 whose low 16 bits are 5: taking those would open the wrong file.
  constexpr std::uint32_t kIndex = 65536 + 5;
  // Fills indexes 0 to 65,540 with the wrong file, so the path added next gets index 65,541. A cut
  // to 16 bits would give 65,541 - 65,536 = 5, which is other.txt.
  for (std::uint32_t i = 0; i < kIndex; ++i) paths.Add("C:\\other.txt");
  paths.Add("C:\\target.txt");
  const int entry = list.AddString("01/01/100  00:00:00  0\t\tC:\\TARGET.TXT");
  // The item data links an entry to its path, so one entry is enough and the list need not hold
  // 65,542 of them.
  list.SetItemData(entry, kIndex);
  list.SetSelIndex(entry);
  editor.text = "myedit";
  EXPECT_EQ(actions.SelectedPath(), "C:\\target.txt");
  actions.CmOpen();
  EXPECT_EQ(Received(), (std::vector<std::string>{"myedit", tree.Path("target.txt")}));
}

TEST_F(ActionsTest, AFoundLineActsOnTheFileItWasFoundIn) {
  tree.File("a.txt", "needle\n");
  tree.File("b.txt", "needle\n");
  engine.DisplayFoundText = 1;
  Search("*.TXT", "needle");
  // The order is found line, a.txt, found line, b.txt, so index 2 comes before the entry of its
  // own file. Taking the entry above it would open a.txt.
  ASSERT_EQ(list.GetString(2).substr(0, 4), "--->");
  list.SetSelIndex(2);  // the found line of b.txt
  editor.text = "myedit";
  actions.CmOpen();
  EXPECT_EQ(Received(), (std::vector<std::string>{"myedit", tree.Path("b.txt")}));
}

TEST_F(ActionsTest, AFileGoneSinceTheSearchIsReportedNotStarted) {
  tree.File("gone.txt");
  Search("*.*");
  Select("GONE.TXT");
  std::filesystem::remove(tree.Path("gone.txt"));
  editor.text = "myedit";
  actions.CmOpen();
  // The starter was not called, so the missing file is noticed before any attempt to start the
  // editor.
  EXPECT_TRUE(starter.calls.empty());
  EXPECT_EQ(Boxes(), "Open Error: The specified file was not found (48)\n");
}

TEST_F(ActionsTest, DoubleClickOpensTheSelectedEntryOnly) {
  tree.File("a.txt");
  Search("*.*");
  starter.code = kStarted;
  editor.text = "myedit -n";
  // The search leaves nothing selected, so a double click on the list at this point must do
  // nothing.
  actions.EvFilesListDoubleClick();
  EXPECT_TRUE(starter.calls.empty());
  list.SetSelIndex(0);
  actions.EvFilesListDoubleClick();
  ASSERT_EQ(starter.calls.size(), 1u);
  EXPECT_EQ(starter.calls[0], (std::vector<std::string>{"myedit", "-n", tree.Path("a.txt")}));
  // No selection: the commands themselves start nothing either.
  list.ClearSelection();
  actions.CmOpen();
  actions.CmProcess();
  // An answer is ready, so the command cannot pass just because the dialog was cancelled.
  inputDialog.answers = {"myedit"};
  actions.CmCommand();
  EXPECT_EQ(starter.calls.size(), 1u);
  EXPECT_EQ(Boxes(), "");
}

TEST_F(ActionsTest, SelectedCommandsDuringASearchRunBetweenItsSteps) {
  for (int i = 0; i < 5; ++i) tree.File("f" + std::to_string(i) + ".txt");
  fileSpec.text = "*.TXT";
  editor.text = "myedit";
  starter.code = kStarted;
  int countInDialog = -1;
  bool acted = false;
  window.SetPumpHook([&] {
    // The flag keeps the commands from running again when the hook is called with the same two
    // entries.
    if (!acted && list.Count() == 2) {
      acted = true;
      list.SetSelIndex(1);
      EXPECT_TRUE(actions.HasSelection());
      actions.CmOpen();
      // Set after Open and before Command, so that it records the list length at the moment the
      // dialog is shown.
      inputDialog.onShow = [&] { countInDialog = list.Count(); };
      inputDialog.answers = {"myedit -c"};
      actions.CmCommand();
    }
  });
  engine.CmSearch();
  window.SetPumpHook({});
  ASSERT_TRUE(acted);
  EXPECT_EQ(countInDialog, 2);  // the search waits while the dialog is open
  ASSERT_EQ(starter.calls.size(), 2u);
  EXPECT_EQ(starter.calls[0], (std::vector<std::string>{"myedit", tree.Path("f1.txt")}));
  EXPECT_EQ(starter.calls[1], (std::vector<std::string>{"myedit", "-c", tree.Path("f1.txt")}));
  // All five files are listed in the end, so neither the started program nor the dialog stopped
  // the search.
  EXPECT_EQ(list.Count(), 5);
}

}  // namespace
}  // namespace trovix
