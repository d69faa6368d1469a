// The commands on the Files found list: the list file's Save and Save As, the three commands
// that start a program on the selected entry's file, Copy and Clear list.
#include "actions/ResultActions.h"

#include "actions/ListFile.h"

namespace trovix {
namespace {

constexpr std::size_t kEditorBufferSize = 80;  // 79 characters used
constexpr std::size_t kCommandMaxLength = 79;  // the Command dialog's field
constexpr std::string_view kDefaultEditor = "NOTEPAD.EXE";

constexpr std::string_view kFileErrorText = "Unable to open file";
constexpr std::string_view kFileErrorCaption = "File Error";
constexpr std::string_view kOpenCaption = "Open Error";
constexpr std::string_view kProcessCaption = "Process Error";
constexpr std::string_view kCommandCaption = "Command Error";
constexpr std::string_view kCommandTitle = "Command";
constexpr std::string_view kCommandPrompt = "Enter a Windows application to open the file:";

}  // namespace

std::string_view StartErrorMessage(unsigned code) {
  switch (code) {
    case kStartOutOfMemory:
      return "The system is out of memory resources";
    case kStartFileNotFound:
      return "The specified file was not found";
    case kStartPathNotFound:
      return "The specified path was not found";
    case kStartInvalidProgram:
      return "The .EXE file is invalid";
    default:
      return "Error in WinExec\n\nPossibly attempting to run a non-Windows application";
  }
}

ResultActions::ResultActions(ResultActionsContext context) : c_(context) {}

void ResultActions::CmSave() {
  if (c_.engine.Untitled) {
    CmSaveAs();
  } else {
    WriteListFile();
  }
}

void ResultActions::CmSaveAs() {
  // Until a file has been written the dialog starts with an empty name; afterwards with the
  // current list file's full name.
  if (c_.engine.Untitled) SaveData.fileName.clear();
  const bool accepted = c_.saveDialog.Execute(SaveData);
  // The dialog can make, rename and delete files and folders itself, accepted or not.
  c_.engine.CountChange();
  if (accepted) WriteListFile();
}

void ResultActions::WriteListFile() {
  std::unique_ptr<OutputFile> file = c_.outputFiles.Create(SaveData.fileName);
  if (!file) {
    c_.engine.CountChange();  // a failed create may still have made or emptied the file
    c_.window.MessageBox(kFileErrorText, kFileErrorCaption, MbIconExclamation);
    return;
  }
  std::string text;
  AppendListFile(text, c_.engine.LastFileSpec, c_.engine.LastSearchText, c_.resultList);
  const bool written = file->Write(text);
  // Close even after a failed write, so the descriptor goes; a file that lost data (a full
  // disk) is no save, and Untitled stays as it was.
  const bool closed = file->Close();
  // A search under way must not take what it read of this file before as still true.
  c_.engine.CountChange();
  if (!written || !closed) {
    c_.window.MessageBox(kFileErrorText, kFileErrorCaption, MbIconExclamation);
    return;
  }
  c_.engine.Untitled = 0;
}

void ResultActions::CmCopy() {
  std::vector<std::string> entries;
  // The count is read afresh before each entry: a copy during a search takes what is
  // listed by then.
  for (int i = 0; i < c_.resultList.Count(); ++i) entries.push_back(c_.resultList.GetString(i));
  // A clipboard another program holds stays as it is, without a message.
  c_.clipboard.SetLines(entries);
}

void ResultActions::CmClearList() {
  c_.engine.ClearFilesList(true);
}

bool ResultActions::HasEntries() const {
  return c_.resultList.Count() > 0;
}

bool ResultActions::HasSelection() const {
  return c_.resultList.GetSelIndex() >= 0;
}

std::optional<std::string> ResultActions::SelectedPath() const {
  const int selected = c_.resultList.GetSelIndex();
  if (selected < 0) return std::nullopt;
  // The whole item data is the index: the list keeps 32 bits, and taking only 16 would act
  // on another file past 65,536 paths.
  const std::size_t index = c_.resultList.GetItemData(selected);
  if (index >= c_.pathStore.Count()) return std::nullopt;
  return std::string(c_.pathStore.At(index));
}

void ResultActions::CmOpen() {
  std::string program = c_.editor.GetLine(kEditorBufferSize);
  if (program.empty()) program = kDefaultEditor;
  StartOnSelected(program, kOpenCaption);
}

void ResultActions::CmProcess() {
  StartOnSelected({}, kProcessCaption);
}

void ResultActions::CmCommand() {
  std::string text = CommandBuffer;
  if (!c_.inputDialog.Execute(kCommandTitle, kCommandPrompt, text, kCommandMaxLength)) return;
  CommandBuffer = text;
  // The selection is read only now that the dialog has closed.
  StartOnSelected(CommandBuffer, kCommandCaption);
}

void ResultActions::EvFilesListDoubleClick() {
  if (HasSelection()) CmOpen();
}

void ResultActions::StartOnSelected(std::string_view programPart, std::string_view caption) {
  const std::optional<std::string> dosPath = SelectedPath();
  if (!dosPath) return;
  // The program gets the host file the walk found behind the DOS path; a file gone since
  // then is reported as not found rather than handed on under a name that means nothing.
  const std::optional<std::string> hostPath = c_.fileSystem.HostPath(*dosPath);
  if (!hostPath) {
    c_.window.MessageBox(StartErrorMessage(kStartFileNotFound), caption, MbIconExclamation);
    return;
  }
  // The command line is the program part, a blank and the path: its words before the path,
  // and the path as one argument whatever it holds, so that nothing in a file name can be
  // taken for another argument or a command.
  std::vector<std::string> argv = SplitAtBlanks(programPart);
  argv.push_back(*hostPath);
  StartProgram(argv, caption);
}

void ResultActions::StartProgram(const std::vector<std::string>& argv, std::string_view caption) {
  const unsigned code = c_.starter.Start(argv);
  if (code > 32) return;
  c_.window.MessageBox(StartErrorMessage(code), caption, MbIconExclamation);
}

}  // namespace trovix
