// The commands that act on the Files found list: Save and Save As, Open, Process and
// Command... on the selected entry's file, Copy and Clear list, with their enablers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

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

  // Save, Save As, Copy, Clear list: the list holds at least one entry.
  bool HasEntries() const;
  // Open, Process, Command...: an entry is selected.
  bool HasSelection() const;

  // The full DOS path behind the selected entry; nothing without a selection.
  std::optional<std::string> SelectedPath() const;

 private:
  ResultActionsContext c_;
};

}  // namespace trovix
