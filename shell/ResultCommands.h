// The result actions of the form (Save, Save As, Copy, Clear list, Open, Process,
// Command...) and the services they are handed: the one place where those services are
// chosen.
#pragma once

#include <optional>

#include "actions/ResultActions.h"
#include "platform/HeadlessServices.h"
#include "platform/PosixOutputFiles.h"
#include "platform/PosixProgramStarter.h"

namespace trovix::shell {

class TVixDialog;

// The services handed to the result actions, and the actions. The Save As dialog, the
// input dialog and the clipboard are the headless ones until their Qt versions exist.
struct ResultCommands {
  HeadlessSaveDialog saveDialog;
  HeadlessInputDialog inputDialog;
  HeadlessClipboard clipboard;
  PosixOutputFiles outputFiles;
  PosixProgramStarter starter;
  std::optional<ResultActions> actions;
};

// Builds the services and the actions over the form's controls; run by SetupWindow.
void BindResultActions(TVixDialog& form);

}  // namespace trovix::shell
