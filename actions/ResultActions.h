// The commands that act on the Files found list: Save and Save As, Open, Process and
// Command... on the selected entry's file, Copy and Clear list, with their enablers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/SearchEngine.h"
#include "platform/ActionServices.h"
#include "platform/Controls.h"
#include "platform/FileSystem.h"

namespace trovix {

// What the actions reach of the form and the system.
struct ResultActionsContext {
  SearchEngine& engine;  // Untitled, LastFileSpec, LastSearchText, ClearFilesList
  ResultListControl& resultList;
  EditControl& editor;
  PathStore& pathStore;
  FileSystem& fileSystem;  // the host path behind a DOS path
  FormWindow& window;      // message boxes
  SaveFileDialog& saveDialog;
  InputDialog& inputDialog;
  Clipboard& clipboard;
  OutputFiles& outputFiles;
  ProgramStarter& starter;
};

// The message shown for a start code of 32 or less.
std::string_view StartErrorMessage(unsigned code);

class ResultActions {
 public:
  explicit ResultActions(ResultActionsContext context);

  SaveDialogData SaveData;
  std::string CommandBuffer;  // the text last accepted in the Command dialog

  void CmSave();
  void CmSaveAs();
  void WriteListFile();
  void CmCopy();
  void CmClearList();
  void CmOpen();
  void CmProcess();
  void CmCommand();
  // Double-click on the Files found list: Open when an entry is selected.
  void EvFilesListDoubleClick();
  // Starts `argv` and reports a failure to start it under `caption`.
  void StartProgram(const std::vector<std::string>& argv, std::string_view caption);

  // Save, Save As, Copy, Clear list: the list holds at least one entry.
  bool HasEntries() const;
  // Open, Process, Command...: an entry is selected.
  bool HasSelection() const;

  // The full DOS path behind the selected entry; nothing without a selection.
  std::optional<std::string> SelectedPath() const;

 private:
  // The program part's words, then the selected entry's host file as one argument.
  void StartOnSelected(std::string_view programPart, std::string_view caption);

  ResultActionsContext c_;
};

}  // namespace trovix
