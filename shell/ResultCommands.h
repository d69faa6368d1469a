// The result actions of the form (Save, Save As, Copy, Clear list, Open, Process,
// Command...) and the services they are handed: the one place where those services are
// chosen.
#pragma once

#include "actions/ResultActions.h"
#include "platform/posix/PosixOutputFiles.h"
#include "platform/posix/PosixProgramStarter.h"
#include "platform/qt/QtClipboard.h"
#include "platform/qt/QtInputDialog.h"
#include "platform/qt/QtSaveFileDialog.h"

namespace trovix::shell {

class TVixDialog;

// The services handed to the result actions, and the actions.
struct ResultCommands {
  // `owner` owns the dialogs, which run through `window`; the rest is what the actions act
  // on.
  ResultCommands(QWidget& owner, qt::QtFormWindow& window, SearchEngine& engine,
                 ResultListControl& resultList, EditControl& editor, PathStore& pathStore,
                 FileSystem& fileSystem);

  qt::QtSaveFileDialog saveDialog;
  qt::QtInputDialog inputDialog;
  qt::QtClipboard clipboard;
  PosixOutputFiles outputFiles;
  PosixProgramStarter starter;
  ResultActions actions;
};

// Builds the services and the actions over the form's controls; run by SetupWindow.
void BindResultActions(TVixDialog& form);

}  // namespace trovix::shell
