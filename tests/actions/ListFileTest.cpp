// Save and Save As driven through the headless form: the list file's bytes, the Untitled
// and Named states, files that cannot be written, and saves in the middle of a search.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "ActionsFixture.h"

namespace trovix {
namespace {

using testing::ActionsTest;

TEST_F(ActionsTest, ListFileHoldsTheHeaderAndEveryEntryWithCrLf) {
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
    engine.DisplayFoundText = c.foundText;
    Search("*.TXT", c.text);
    const std::string name =
        scratch.Path(std::string("list-") + (c.foundText ? "1" : "2") + ".vxl");
    saveDialog.answers.push_back(name);
    actions.CmSaveAs();
    EXPECT_EQ(Boxes(), "");
    const std::string bytes = testing::ReadFile(name);
    EXPECT_EQ(bytes, ExpectedListFile());
    EXPECT_EQ(bytes.substr(0, c.header.size()), c.header);
    if (c.foundText) {
      // Each found line on its own line, in list order, before the entry of its file.
      const std::size_t found = bytes.find("--->");
      ASSERT_NE(found, std::string::npos);
      EXPECT_LT(found, bytes.find("\\A.TXT\r\n"));
      EXPECT_EQ(list.Count(), 5);  // two lines of a.txt, a.txt, one line of c.txt, c.txt
    } else {
      EXPECT_EQ(list.Count(), 3);
      EXPECT_EQ(bytes.find("--->"), std::string::npos);
    }
  }
}

TEST_F(ActionsTest, UntitledUntilAFileIsWrittenThenSaveWritesWithoutADialog) {
  tree.File("a.txt");
  tree.File("b.doc");
  Search("*.TXT");
  saveDialog.answers = {std::nullopt};  // the first Save As is cancelled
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
  Search("*.DOC");
  actions.CmSave();
  EXPECT_EQ(saveDialog.shown.size(), 3u);
  const std::string bytes = testing::ReadFile(file);
  EXPECT_EQ(bytes, ExpectedListFile());
  EXPECT_NE(bytes.find("Search File Spec: *.DOC\r\n"), std::string::npos);
  EXPECT_NE(bytes.find("\\B.DOC\r\n"), std::string::npos);
  EXPECT_EQ(bytes.find("A.TXT"), std::string::npos);
  EXPECT_EQ(Boxes(), "");
}

TEST_F(ActionsTest, FilesThatCannotBeWrittenAreReportedAndNoSave) {
  tree.File("a.txt");
  Search("*.*");
  scratch.Dir("folder.vxl");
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
    actions.CmSave();
    EXPECT_EQ(Boxes(), "File Error: Unable to open file (48)\n");
    EXPECT_EQ(engine.Untitled, 1);
    // The buffer keeps the name last chosen.
    EXPECT_EQ(actions.SaveData.fileName, c.file);
  }
  EXPECT_FALSE(std::filesystem::exists(scratch.Path("no")));

  // Named: a failing Save As leaves it Named and names the failing file; Save tries it again.
  saveDialog.answers = {scratch.Path("good.vxl"), scratch.Path("full.vxl")};
  actions.CmSave();
  actions.CmSaveAs();
  window.boxes.clear();
  actions.CmSave();
  EXPECT_EQ(Boxes(), "File Error: Unable to open file (48)\n");
  EXPECT_EQ(engine.Untitled, 0);
  EXPECT_EQ(actions.SaveData.fileName, scratch.Path("full.vxl"));
  EXPECT_EQ(saveDialog.shown.size(), 5u);
}

TEST_F(ActionsTest, WithoutPermissionTheFileIsReported) {
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
  tree.File("a.txt");
  Search("*.*");
  scratch.Dir("locked", 0555);
  saveDialog.answers = {scratch.Path("locked/list.vxl")};
  actions.CmSave();
  EXPECT_EQ(Boxes(), "File Error: Unable to open file (48)\n");
  EXPECT_EQ(engine.Untitled, 1);
}

// A list file that cannot be created, or loses data on a write or at its close, is no save:
// each failure is reported as a file that cannot be opened, Untitled keeps its value, the
// name chosen stays for the next Save, and a file created is closed whatever its writes did.
TEST_F(ActionsTest, AListFileThatLosesDataIsReportedAndNoSave) {
  tree.File("a.txt");
  Search("*.*");
  HeadlessOutputFiles files;
  ResultActions onFiles({engine, list, editor, paths, fs, window, saveDialog, inputDialog,
                         clipboard, files, starter});
  struct Case {
    const char* name;
    bool HeadlessOutputFiles::*failure;
    int closes;
  };
  const Case cases[] = {
      {"the create fails", &HeadlessOutputFiles::failCreate, 0},
      {"a write fails", &HeadlessOutputFiles::failWrite, 1},
      {"the close fails", &HeadlessOutputFiles::failClose, 1},
  };
  auto failingSave = [&](const Case& c, bool untitled) {
    SCOPED_TRACE(std::string(c.name) + (untitled ? ", untitled" : ", named"));
    window.boxes.clear();
    files.creates = files.closes = 0;
    files.*c.failure = true;
    const std::string name = scratch.Path(std::string(c.name) + ".vxl");
    if (untitled) saveDialog.answers = {name};
    onFiles.CmSave();
    files.*c.failure = false;
    EXPECT_EQ(Boxes(), "File Error: Unable to open file (48)\n");
    EXPECT_EQ(engine.Untitled, untitled ? 1 : 0);
    EXPECT_EQ(files.creates, 1);
    EXPECT_EQ(files.closes, c.closes);
    if (untitled) {
      EXPECT_EQ(onFiles.SaveData.fileName, name);
    }
  };
  for (const Case& c : cases) failingSave(c, true);

  // Named by a save that worked; Save then writes at once, and fails alike.
  const std::string good = scratch.Path("good.vxl");
  saveDialog.answers = {good};
  window.boxes.clear();
  onFiles.CmSave();
  EXPECT_EQ(Boxes(), "");
  ASSERT_EQ(engine.Untitled, 0);
  EXPECT_EQ(files.closed[good], ExpectedListFile());
  for (const Case& c : cases) failingSave(c, false);
  EXPECT_EQ(onFiles.SaveData.fileName, good);
  EXPECT_EQ(saveDialog.shown.size(), 4u);
}

TEST_F(ActionsTest, SaveCopyAndClearDuringASearchTakeTheEntriesListedSoFar) {
  for (int i = 0; i < 6; ++i) tree.File("f" + std::to_string(i) + ".txt");
  fileSpec.text = "*.TXT";
  const std::string file = scratch.Path("during.vxl");
  saveDialog.answers = {file};
  std::string savedList, copiedText;
  int savedAt = -1;
  window.SetPumpHook([&] {
    if (savedAt < 0 && list.Count() == 2) {
      savedAt = list.Count();
      ASSERT_EQ(engine.SearchState, SearchStateValue::Searching);
      EXPECT_TRUE(actions.HasEntries());
      actions.CmSave();  // Untitled: the dialog, then the file
      savedList = ExpectedListFile();
      actions.CmCopy();
      copiedText = list.Rendered();
    }
  });
  engine.CmSearch();
  window.SetPumpHook({});
  EXPECT_EQ(savedAt, 2);
  EXPECT_EQ(testing::ReadFile(file), savedList);
  EXPECT_NE(savedList.find("Search File Spec: *.TXT\r\n"), std::string::npos);
  EXPECT_EQ(clipboard.text, copiedText);
  // The search went on after them.
  EXPECT_EQ(list.Count(), 6);
  EXPECT_EQ(engine.SearchState, SearchStateValue::Idle);
}

}  // namespace
}  // namespace trovix
