// The result actions of the form (Save, Save As, Copy, Clear list, Open, Process,
// Command...) and the services they are handed: the one place where those services are
// chosen.
#pragma once

namespace trovix::shell {

class TVixDialog;

// The services handed to the result actions, and the actions.
struct ResultCommands {};

// Builds the services and the actions over the form's controls; run by SetupWindow.
void BindResultActions(TVixDialog& form);

}  // namespace trovix::shell
