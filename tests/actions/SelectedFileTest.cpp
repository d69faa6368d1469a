// Open, Process and Command... driven through the headless form, with programs started for
// real where the test is about what they receive.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ActionsFixture.h"

namespace trovix {
namespace {

using testing::ActionsTest;

// Checks the commands that act on the selected entry: Open with the editor field, Process with the
// file itself and Command with a typed program. The tests search a temporary drive, select an
// entry and call the command, then compare the arguments a recorder program received or the
// message box that was shown. Tests that need no real process set starter.code and read
// starter.calls instead. A command takes its editor text, dialog answers and selection when it
// runs, so these are set first. Received is called after each real start, before the next one.
constexpr const char* kGeneralMessage =
    "Error in WinExec\n\nPossibly attempting to run a non-Windows application";

TEST_F(ActionsTest, APathReachesTheProgramAsOneArgumentWhateverItHolds) {
  const std::vector<std::string> names = {
      "x; rm -rf ~", "$(touch pwned)", "it's \"quoted\" `too`",   "-rf",
      "line\nbreak", "two  blanks ",   "semi;colon&amp|pipe>out",
  };
  // The files must exist before the search, which is what puts them and their exact names within
  // reach of the commands.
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
    // Upper case and "?" are for display alone. The path handed to the program cannot be rebuilt
    // from the entry and has to come from what the search stored.
    Select(shown);
    actions.CmOpen();
    // The vector comparison is exact: a path split at a blank would add arguments, and a lost
    // trailing blank would change the second one.
    EXPECT_EQ(Received(), (std::vector<std::string>{"myedit", tree.Path(name)}));
  }
  EXPECT_EQ(Boxes(), "");
  // Nothing a shell would have made of the names happened.
  EXPECT_FALSE(std::filesystem::exists("pwned"));
  // The names would create "pwned" or "out" if a shell read them. Several folders are checked
  // because such a file would land in the started program's working folder.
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
  desktopEntry = "org.example.Editor.desktop";
  struct Case {
    std::string field;
    std::vector<std::string> argv;
  };
  // 100 letters exceed what is used of the field: 79 characters less the 7 of "myedit " leave 72.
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
    // Waiting for the record here also keeps the rounds apart, so that a late program cannot
    // answer for the next case.
    EXPECT_EQ(Received(), c.argv);
  }
  EXPECT_EQ(Boxes(), "");
  // An empty field is NOTEPAD.EXE followed by the path.
  starter.code = kStarted;
  editor.text = "";
  actions.CmOpen();
  // With the code fixed, the check is on the words passed to the starter: the default name comes
  // from the command, and the desktop's editor is not yet in sight.
  EXPECT_EQ(starter.calls.back(), (std::vector<std::string>{"NOTEPAD.EXE", path}));
}

TEST_F(ActionsTest, ProcessRunsTheSelectedFileItselfWithoutArguments) {
  tree.File("data.txt");
  // A copy of the recorder under a name that a shell would split at the semicolon; it can report
  // only if it was started by its whole path.
  std::filesystem::copy_file(testing::kRecorder, tree.Path("x; rm -rf ~"));
  ::chmod(tree.Path("x; rm -rf ~").c_str(), 0755);
  Search("*.*");
  Select("X; RM -RF ~");
  actions.CmProcess();
  EXPECT_EQ(Received(), (std::vector<std::string>{tree.Path("x; rm -rf ~")}));
  EXPECT_EQ(Boxes(), "");
}

TEST_F(ActionsTest, CommandAsksForTheProgramAndRemembersWhatWasAccepted) {
  tree.File("notes.txt", "text\n");
  // The leading "-" makes the name look like an option, and the last part of the test runs this
  // file as the program.
  std::filesystem::copy_file(testing::kRecorder, tree.Path("-tool"));
  ::chmod(tree.Path("-tool").c_str(), 0755);
  Search("*.*");
  Select("NOTES.TXT");

  // The answers are used in order, one per command: accept, cancel, accept.
  inputDialog.answers = {"myedit -o", std::nullopt, "MyEdit.exe"};
  actions.CmCommand();
  EXPECT_EQ(Received(), (std::vector<std::string>{"myedit", "-o", tree.Path("notes.txt")}));
  ASSERT_EQ(inputDialog.calls.size(), 1u);
  EXPECT_EQ(inputDialog.calls[0].title, "Command");
  EXPECT_EQ(inputDialog.calls[0].prompt, "Enter a Windows application to open the file:");
  EXPECT_EQ(inputDialog.calls[0].text, "");
  EXPECT_EQ(inputDialog.calls[0].maxLength, 79u);
  EXPECT_EQ(actions.CommandBuffer, "myedit -o");

  // Cancelled: nothing started, the text accepted before stays and is offered again.
  const std::size_t started = starter.calls.size();
  actions.CmCommand();
  EXPECT_EQ(starter.calls.size(), started);
  EXPECT_EQ(actions.CommandBuffer, "myedit -o");
  actions.CmCommand();
  // The third dialog offers the text of the first, so the cancelled one in between did not empty
  // it.
  EXPECT_EQ(inputDialog.calls[2].text, "myedit -o");
  EXPECT_EQ(Received(), (std::vector<std::string>{"myedit", tree.Path("notes.txt")}));
  EXPECT_EQ(actions.CommandBuffer, "MyEdit.exe");

  // An empty text accepted: the command line begins with a blank and its first word is the
  // path, here a program whose name starts with "-".
  Select("-TOOL");
  // With no program typed, the path becomes the first word and so the program. The one argument
  // received is that path.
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
  // Moves the selection from a.txt to b.txt while the dialog is open, so the result shows at which
  // moment the path is read.
  inputDialog.onShow = [this] { Select("B.TXT"); };
  inputDialog.answers = {"myedit"};
  actions.CmCommand();
  EXPECT_EQ(Received(), (std::vector<std::string>{"myedit", tree.Path("b.txt")}));
}

TEST_F(ActionsTest, StartFailuresShowTheirMessageUnderTheCommandsCaption) {
  tree.File("plain.txt", "not a program\n");
  tree.File("garbage.bin", "\x01\x02 not a program either\n", 0755);
  tree.Dir("folder");
  Search("*.*");
  // It lies in a folder that is searched for programs but lacks the execute bit, so it is found
  // and then refused as invalid, not reported as missing.
  scratch.File("bin/noexec", "#!/bin/sh\n", 0644);
  struct Case {
    const char* name;
    // Kept as functions so that each setup runs right before its check; editor text, answers and
    // selection are shared by the cases.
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
         // Here the folder is missing, not just the file, and the message must say so.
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
         // A folder that exists is no missing file and no invalid program, so it gets the general
         // message.
         inputDialog.answers = {scratch.Path("bin")};
         Select("PLAIN.TXT");
         actions.CmCommand();
       },
       std::string("Command Error: ") + kGeneralMessage + " (48)\n"},
      {"NOTEPAD.EXE with no desktop editor",
       [&] {
         editor.text = "NOTEPAD.EXE";
         Select("PLAIN.TXT");
         actions.CmOpen();
       },
       "Open Error: The specified file was not found (48)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Boxes pile up over the rounds, so the old ones are removed before the next command.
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
  // Codes up to 32 are failures and 33 is the first success, so the loop covers the border from
  // both sides.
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
      // The message stays empty here, which the comparison below turns into "no box at all".
      case 33:
        break;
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
  // Adds 65,541 paths with indexes 0 to 65,540. The one added after the loop gets 65,541, which is
  // the value of kIndex.
  for (std::uint32_t i = 0; i < kIndex; ++i) paths.Add("C:\\other.txt");
  paths.Add("C:\\target.txt");
  const int entry = list.AddString("01/01/100  00:00:00  0\t\tC:\\TARGET.TXT");
  list.SetItemData(entry, kIndex);
  list.SetSelIndex(entry);
  editor.text = "myedit";
  // The stored path is in drive form; the program below receives the matching path in the
  // temporary tree.
  EXPECT_EQ(actions.SelectedPath(), "C:\\target.txt");
  actions.CmOpen();
  EXPECT_EQ(Received(), (std::vector<std::string>{"myedit", tree.Path("target.txt")}));
}

TEST_F(ActionsTest, AFoundLineActsOnTheFileItWasFoundIn) {
  tree.File("a.txt", "needle\n");
  tree.File("b.txt", "needle\n");
  // Found lines are listed because of this flag, so it has to be set before the search.
  engine.DisplayFoundText = 1;
  Search("*.TXT", "needle");
  // Makes sure that index 2 is a found line: index 0 is the line of a.txt and index 1 is a.txt
  // itself.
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
  // Removed after it was selected, so the entry still looks valid and the file has to be looked
  // for when the command runs.
  std::filesystem::remove(tree.Path("gone.txt"));
  editor.text = "myedit";
  actions.CmOpen();
  EXPECT_TRUE(starter.calls.empty());
  EXPECT_EQ(Boxes(), "Open Error: The specified file was not found (48)\n");
}

TEST_F(ActionsTest, DoubleClickOpensTheSelectedEntryOnly) {
  tree.File("a.txt");
  Search("*.*");
  starter.code = kStarted;
  editor.text = "myedit -n";
  // Nothing is selected yet, so the double click has no file to open.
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
  inputDialog.answers = {"myedit"};
  actions.CmCommand();
  // Still the one start of the double click: Open, Process and Command added nothing and showed no
  // box.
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
    // Two entries are the least that give a second one to select; the flag limits the commands to
    // one run.
    if (!acted && list.Count() == 2) {
      acted = true;
      // Index 1 is f1.txt, the path expected in both starts below.
      list.SetSelIndex(1);
      EXPECT_TRUE(actions.HasSelection());
      actions.CmOpen();
      inputDialog.onShow = [&] { countInDialog = list.Count(); };
      inputDialog.answers = {"myedit -c"};
      actions.CmCommand();
    }
  });
  engine.CmSearch();
  // The hook captures local variables by reference and must not outlive them.
  window.SetPumpHook({});
  ASSERT_TRUE(acted);
  EXPECT_EQ(countInDialog, 2);  // the search waits while the dialog is open
  ASSERT_EQ(starter.calls.size(), 2u);
  EXPECT_EQ(starter.calls[0], (std::vector<std::string>{"myedit", tree.Path("f1.txt")}));
  EXPECT_EQ(starter.calls[1], (std::vector<std::string>{"myedit", "-c", tree.Path("f1.txt")}));
  EXPECT_EQ(list.Count(), 5);
}

}  // namespace
}  // namespace trovix
