// The list's commands: the routing table's handlers and enablers for them, passed on to
// the result actions.
#include "shell/ResultCommands.h"

#include "shell/TVixDialog.h"

namespace trovix::shell {

void BindResultActions(TVixDialog& form) {
  form.commands_ = std::make_unique<ResultCommands>();
  ResultCommands& c = *form.commands_;
  c.actions.emplace(ResultActionsContext{
      *form.engine_, *form.filesList_, *form.editorControl_, form.pathStore_, *form.fileSystem_,
      form.window_, c.saveDialog, c.inputDialog, c.clipboard, c.outputFiles, c.starter});
}

void TVixDialog::CmCopy() {
  commands_->actions->CmCopy();
}
void TVixDialog::CmClearList() {
  commands_->actions->CmClearList();
}
void TVixDialog::CmSave() {
  commands_->actions->CmSave();
}
void TVixDialog::CmSaveAs() {
  commands_->actions->CmSaveAs();
}
void TVixDialog::CmOpen() {
  commands_->actions->CmOpen();
}
void TVixDialog::CmProcess() {
  commands_->actions->CmProcess();
}
void TVixDialog::CmCommand() {
  commands_->actions->CmCommand();
}
void TVixDialog::EvFilesListDoubleClick() {
  commands_->actions->EvFilesListDoubleClick();
}

void TVixDialog::CeHasEntries(CommandEnabler& ce) const {
  ce.Enable(commands_->actions->HasEntries());
}

void TVixDialog::CeHasSelection(CommandEnabler& ce) const {
  ce.Enable(commands_->actions->HasSelection());
}

}  // namespace trovix::shell
