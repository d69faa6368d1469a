// The fixture of the result-action tests: the headless form over drive c (a real temporary
// tree), the actions wired to it, and programs started for real from a scratch folder.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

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

namespace trovix::testing {

// The form over drive c (a temporary tree), with a scratch folder outside it for list files,
// records and the programs on the starter's PATH.
class ActionsTest : public ::testing::Test {
 protected:
  ActionsTest()
      : fs({{'c', tree.root(), false}}),
        form(fs),
        actions({engine, list, editor, paths, fs, window, saveDialog, inputDialog, clipboard,
                 outputFiles, starter}) {
    scratch.Dir("bin");
    scratch.Dir("home");
    // A program of the tests on the starter's PATH, under a name of its own.
    std::filesystem::create_symlink(testing::kRecorder, scratch.Path("bin/myedit"));
    environment.path = scratch.Path("bin");
    environment.xdgDataHome = scratch.Path("home/.local/share");
    environment.xdgDataDirs = scratch.Path("share");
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
    for (int i = 0; i < drives.Count(); ++i) drives.SetSel(i, drives.GetString(i) == "[-c-]");
  }
  ~ActionsTest() override {
    ::unsetenv("TROVIX_RECORD");
    ::setenv("HOME", savedHome.c_str(), 1);
  }

  std::string RecordPath() const { return scratch.Path("record"); }

  void Search(const std::string& filespec, const std::string& text = "") {
    fileSpec.text = filespec;
    searchText.text = text;
    engine.CmSearch();
  }

  // Selects the file entry that ends with `upperName`; answers its index.
  int Select(const std::string& upperName) {
    for (int i = 0; i < list.Count(); ++i) {
      const std::string entry = list.GetString(i);
      if (entry.size() >= upperName.size() &&
          entry.compare(entry.size() - upperName.size(), upperName.size(), upperName) == 0) {
        list.SetSelIndex(i);
        return i;
      }
    }
    ADD_FAILURE() << "no entry ends with " << upperName;
    return -1;
  }

  // What the started program received; fails the test when it never ran.
  std::vector<std::string> Received() {
    const std::optional<Record> record = WaitForRecord(RecordPath());
    if (!record) {
      ADD_FAILURE() << "the program did not run";
      return {};
    }
    std::filesystem::remove(RecordPath());
    return record->argv;
  }

  std::string Boxes() const {
    std::string out;
    for (const auto& box : window.boxes) {
      out += box.caption + ": " + box.text + " (" + std::to_string(box.flags) + ")\n";
    }
    return out;
  }

  // The list file as it must be for the list's present entries.
  std::string ExpectedListFile() const {
    std::string out = "Search File Spec: " + engine.LastFileSpec + "\r\n" +
                      "Search Text     : " + engine.LastSearchText + "\r\n\r\nFiles found:\r\n\r\n";
    for (int i = 0; i < list.Count(); ++i) out += list.GetString(i) + "\r\n";
    return out;
  }

  TempTree tree;
  TempTree scratch;
  PosixFileSystem fs;
  HeadlessForm form;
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
  TestStarter starter;
  ResultActions actions;
  StartEnvironment environment;
  std::string desktopEntry;
  std::unique_ptr<PosixProgramStarter> posix;
  std::string savedHome;
};

}  // namespace trovix::testing
