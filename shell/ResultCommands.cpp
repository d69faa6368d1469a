// The list's commands. Until the result actions are built into the program, the commands
// have no handler, so the routing makes them unavailable; their enablers already hold.
#include "shell/ResultCommands.h"

#include "shell/TVixDialog.h"

namespace trovix::shell {

void BindResultActions(TVixDialog&) {}

void TVixDialog::CeHasEntries(CommandEnabler& ce) const {
  ce.Enable(filesList_->Count() > 0);
}

void TVixDialog::CeHasSelection(CommandEnabler& ce) const {
  ce.Enable(filesList_->GetSelIndex() >= 0);
}

}  // namespace trovix::shell
