// The routing table of the search form.
#include "shell/Routing.h"

#include <vector>

#include "resources/Resources.h"
#include "shell/TVixDialog.h"

namespace trovix::shell {
namespace {

using D = TVixDialog;

Route R(int id, void (D::*handler)(), void (D::*enabler)(CommandEnabler&) const = nullptr) {
  return {id, handler, nullptr, enabler, res::HintString(id)};
}
// The list's commands are bound once the result actions are part of the program.
#ifdef TROVIX_RESULT_ACTIONS
#define LIST_HANDLER(f) &D::f
#else
#define LIST_HANDLER(f) nullptr
#endif

Route Help(int id) {
  return {id, nullptr, &D::CmHelp, nullptr, res::HintString(id)};
}

const std::vector<Route>& Table() {
  static const std::vector<Route> table = {
      // The list's commands.
      R(res::CM_COPY, LIST_HANDLER(CmCopy), &D::CeHasEntries),
      R(res::CM_CLEARLIST, LIST_HANDLER(CmClearList), &D::CeHasEntries),
      R(res::CM_SAVE, LIST_HANDLER(CmSave), &D::CeHasEntries),
      R(res::CM_SAVEAS, LIST_HANDLER(CmSaveAs), &D::CeHasEntries),
      R(res::CM_COMMAND, LIST_HANDLER(CmCommand), &D::CeHasSelection),
      R(res::CM_OPEN, LIST_HANDLER(CmOpen), &D::CeHasSelection),
      R(res::CM_PROCESS, LIST_HANDLER(CmProcess), &D::CeHasSelection),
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
      R(res::IDC_FILESLIST, LIST_HANDLER(EvFilesListDoubleClick)),
  };
  return table;
}

}  // namespace

std::span<const Route> RoutingTable() {
  return Table();
}

const Route* FindRoute(int id) {
  for (const Route& route : Table()) {
    if (route.id == id) return &route;
  }
  return nullptr;
}

}  // namespace trovix::shell
