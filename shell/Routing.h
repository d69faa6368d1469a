// The routing table: every command id bound to its handler, its enabler and its hint. The
// menu items and the tool-bar buttons are built from it, and nothing else handles commands.
#pragma once

#include <span>
#include <string_view>

namespace trovix::shell {

class TVixDialog;

// Commands of the Files found list's context menu that the menu bar and the tool bar do not
// have: the selected file's host path onto the clipboard, and its folder shown by the
// desktop's file manager.
inline constexpr int CM_COPYPATH = 120;
inline constexpr int CM_OPENFOLDER = 121;

// What an enabler may do to the menu item and the button of its command.
class CommandEnabler {
 public:
  virtual ~CommandEnabler() = default;
  virtual void Enable(bool enable) = 0;
  virtual void SetCheck(int check) = 0;
};

struct Route {
  int id;
  void (TVixDialog::*handler)();                       // one of handler or idHandler is set
  void (TVixDialog::*idHandler)(int id);               // handlers serving several ids get their id
  void (TVixDialog::*enabler)(CommandEnabler&) const;  // none: always available
  std::string_view hint;
};

std::span<const Route> RoutingTable();
// The route of `id`; none when no route has it.
const Route* FindRoute(int id);

}  // namespace trovix::shell
