// Copy and Clear list driven through the headless form, and the enablers of the commands
// on the list and on its selection.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "ActionsFixture.h"

namespace trovix {
namespace {

using testing::ActionsTest;

// The clear runs from the pump hook, so it happens inside CmSearch, between two finds. The search
// must then list its remaining files from index zero, with the path store starting over in step
// with the list.
TEST_F(ActionsTest, ClearListDuringASearchLetsItGoOnFromIndexZero) {
  for (int i = 0; i < 6; ++i) tree.File("f" + std::to_string(i) + ".txt");
  fileSpec.text = "*.TXT";
  bool cleared = false;
  window.SetPumpHook([&] {
    // The flag makes the clear happen once: with six files, the list can reach three entries again
    // after it.
    if (!cleared && list.Count() == 3) {
      cleared = true;
      actions.CmClearList();
      EXPECT_FALSE(actions.HasEntries());
    }
  });
  engine.CmSearch();
  // The hook holds a reference to the local flag, so it is taken out before the locals end.
  window.SetPumpHook({});
  ASSERT_TRUE(cleared);
  ASSERT_GT(list.Count(), 0);
  EXPECT_LT(list.Count(), 6);
  // Every entry listed after the clear still opens its own file.
  for (int i = 0; i < list.Count(); ++i) {
    list.SetSelIndex(i);
    const std::optional<std::string> path = actions.SelectedPath();
    ASSERT_TRUE(path);
    const std::string entry = list.GetString(i);
    // The path is what follows the entry's last tab, in upper case, while SelectedPath keeps the
    // case on disk.
    EXPECT_EQ(entry.substr(entry.rfind('\t') + 1), ToUpperAscii(*path));
  }
}

TEST_F(ActionsTest, CopyPutsEveryEntryWithALineFeedOnTheClipboard) {
  list.AddString("0123456789");
  list.AddString("abcd");
  list.AddString("12/31/99  23:59:58  7\t\tC:");
  // 8 + 2 + 8 + 2 + 1 characters, two tabs and "C:" make 25; with a line feed after each entry the
  // clipboard text is 11 + 5 + 26 = 42.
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
  list.AddString("more");
  actions.CmCopy();
  // The refused attempt is counted too.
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
  actions.CommandBuffer = "myedit -x";
  list.SetSelIndex(1);
  // These values are moved off zero by hand, so the checks below show that the clear itself resets
  // them.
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
  // The save above made the list Named, and clearing does not undo that.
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
  // Only the state is set and no search runs: the enablers must give the same answers in either
  // state.
  engine.SearchState = SearchStateValue::Searching;
  EXPECT_TRUE(actions.HasEntries());
  EXPECT_TRUE(actions.HasSelection());
  engine.SearchState = SearchStateValue::Idle;
}

}  // namespace
}  // namespace trovix
