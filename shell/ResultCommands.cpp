// The list's commands: the form's handlers and enablers hand them to the result actions,
// built here over the form's controls with the Qt dialogs and clipboard and the POSIX file
// and program services.
#include "ResultCommands.h"

#include "shell/TVixDialog.h"

namespace trovix::shell {

ResultCommands::ResultCommands(QWidget& owner, qt::QtFormWindow& window, SearchEngine& engine,
                               ResultListControl& resultList, EditControl& editor,
                               PathStore& pathStore, FileSystem& fileSystem)
    : saveDialog(owner, window),
      inputDialog(owner, window),
      actions({engine, resultList, editor, pathStore, fileSystem, window, saveDialog, inputDialog,
               clipboard, outputFiles, starter}) {}

void BindResultActions(TVixDialog& form) {
  form.commands_ =
      std::make_unique<ResultCommands>(form, form.window_, *form.engine_, *form.filesList_,
                                       *form.editorControl_, form.pathStore_, *form.fileSystem_);
}

void TVixDialog::CmCopy() {
  commands_->actions.CmCopy();
}
void TVixDialog::CmClearList() {
  commands_->actions.CmClearList();
}
void TVixDialog::CmSave() {
  commands_->actions.CmSave();
}
void TVixDialog::CmSaveAs() {
  commands_->actions.CmSaveAs();
}
void TVixDialog::CmOpen() {
  commands_->actions.CmOpen();
}
void TVixDialog::CmProcess() {
  commands_->actions.CmProcess();
}
void TVixDialog::CmCommand() {
  commands_->actions.CmCommand();
}
void TVixDialog::EvFilesListDoubleClick() {
  commands_->actions.EvFilesListDoubleClick();
}

void TVixDialog::CeHasEntries(CommandEnabler& ce) const {
  ce.Enable(commands_ && commands_->actions.HasEntries());
}

void TVixDialog::CeHasSelection(CommandEnabler& ce) const {
  ce.Enable(commands_ && commands_->actions.HasSelection());
}

}  // namespace trovix::shell
