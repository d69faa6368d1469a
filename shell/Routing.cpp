// The routing table of the search form.
#include "shell/Routing.h"

#include <vector>

#include "resources/Resources.h"
#include "shell/TVixDialog.h"

namespace trovix::shell {
namespace {

using D = TVixDialog;

// Routes a handler that takes no argument. Without an enabler the command is available whenever
// EnableCommand finds its handler and the engine exists.
Route R(int id, void (D::*handler)(), void (D::*enabler)(CommandEnabler&) const = nullptr,
        std::string_view hint = {}) {
  // Values follow Route's member order, so the nullptr is idHandler. CM_COPYPATH passes its own
  // hint and keeps it; CM_COPY passes none and gets the resource hint for its id.
  return {id, handler, nullptr, enabler, hint.empty() ? res::HintString(id) : hint};
}
// Fills idHandler instead of handler, so Command passes the id on and CmHelp can tell the topics
// apart.
Route Help(int id) {
  return {id, nullptr, &D::CmHelp, nullptr, res::HintString(id)};
}

const std::vector<Route>& Table() {
  // Built on the first call and unchanged afterwards, so spans and Route pointers given out stay
  // valid.
  static const std::vector<Route> table = {
      // The list's commands.
      R(res::CM_COPY, &D::CmCopy, &D::CeHasEntries),
      R(res::CM_CLEARLIST, &D::CmClearList, &D::CeHasEntries),
      R(res::CM_SAVE, &D::CmSave, &D::CeHasEntries),
      R(res::CM_SAVEAS, &D::CmSaveAs, &D::CeHasEntries),
      R(res::CM_COMMAND, &D::CmCommand, &D::CeHasSelection),
      R(res::CM_OPEN, &D::CmOpen, &D::CeHasSelection),
      R(res::CM_PROCESS, &D::CmProcess, &D::CeHasSelection),
      // The context menu's own commands.
      R(CM_COPYPATH, &D::CmCopyPath, &D::CeHasSelection,
        "Copy the full path of the selected file to the clipboard"),
      R(CM_OPENFOLDER, &D::CmOpenFolder, &D::CeHasSelection,
        "Show the folder of the selected file in the file manager"),
      // Help and About.
      Help(res::CM_HELPFILESLIST),
      Help(res::CM_ABOUT),
      Help(res::CM_HELPSEARCHING),
      Help(res::CM_HELPFIELDS),
      Help(res::CM_HELPDRIVES),
      // Exit and the options.
      R(res::CM_EXIT, &D::CmExit, &D::CeExit),
      R(res::CM_CLEARONSEARCH, &D::CmClearOnSearch, &D::CeClearOnSearch),
      R(res::CM_FOUNDTEXT, &D::CmFoundText, &D::CeFoundText),
      R(res::CM_IGNORECASE, &D::CmIgnoreCase, &D::CeIgnoreCase),
      R(res::CM_SUBDIRS, &D::CmSubdirs, &D::CeSubdirs),
      // The form's controls.
      R(res::IDC_ALLFIXED, &D::CmAllFixed),
      R(res::IDC_SEARCH, &D::CmSearch),
      R(res::IDC_STOP, &D::CmStop),
      R(res::IDC_FILESLIST, &D::EvFilesListDoubleClick),
  };
  return table;
}

}  // namespace

std::span<const Route> RoutingTable() {
  return Table();
}

// Scans in table order, so the first of two routes with the same id would win. Callers must test
// for null: Command then does nothing, EnableCommand disables the item and ShowHint shows an empty
// hint.
const Route* FindRoute(int id) {
  for (const Route& route : Table()) {
    if (route.id == id) return &route;
  }
  return nullptr;
}

}  // namespace trovix::shell
