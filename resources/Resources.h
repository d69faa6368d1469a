// The program's resources as data the shell reads: menu 160, the form and About templates
// (180, 181), the hint strings, and the names of the icon and tool-bar glyph pictures.
#pragma once

#include <span>
#include <string_view>

namespace trovix::res {

// Resource numbers.
inline constexpr int IDM_MAIN = 160;
inline constexpr int IDD_SEARCHFORM = 180;
inline constexpr int IDD_ABOUT = 181;
inline constexpr int IDI_MAIN = 190;

// Command ids: one number per command for its menu item, button, glyph and hint.
inline constexpr int CM_COPY = 101;
inline constexpr int CM_CLEARLIST = 102;
inline constexpr int CM_HELPFILESLIST = 103;
inline constexpr int CM_SAVE = 104;
inline constexpr int CM_SAVEAS = 105;
inline constexpr int CM_ABOUT = 106;
inline constexpr int CM_HELPSEARCHING = 107;
inline constexpr int CM_HELPFIELDS = 108;
inline constexpr int CM_HELPDRIVES = 109;
inline constexpr int CM_EXIT = 110;
inline constexpr int CM_CLEARONSEARCH = 111;
inline constexpr int CM_FOUNDTEXT = 112;
inline constexpr int CM_IGNORECASE = 113;
inline constexpr int CM_SUBDIRS = 114;
inline constexpr int CM_COMMAND = 117;
inline constexpr int CM_OPEN = 118;
inline constexpr int CM_PROCESS = 119;

// Control ids of the search form.
inline constexpr int IDC_ALLFIXED = 140;
inline constexpr int IDC_EDITOR = 141;
inline constexpr int IDC_FILESLIST = 142;
inline constexpr int IDC_FILESPEC = 143;
inline constexpr int IDC_SEARCH = 144;
inline constexpr int IDC_SEARCHTEXT = 145;
inline constexpr int IDC_STOP = 146;
inline constexpr int IDC_DRIVES = 147;
inline constexpr int IDOK = 1;

// A menu item; id 0 is a separator.
struct MenuItem {
  std::string_view text;
  int id = 0;
};

struct MenuPopup {
  std::string_view text;
  std::span<const MenuItem> items;
};

// Menu 160, popups left to right.
std::span<const MenuPopup> MainMenu();

// The tool bar's gadgets left to right: a command id per button, 0 for a separator.
std::span<const int> ToolBarGadgets();

// Hint string `id`; empty when there is none.
std::string_view HintString(int id);

// Qt resource path of a glyph (tool-bar command id) or of icon 190.
std::string_view PicturePath(int id);

enum class ControlKind { Label, Edit, ListBox, CheckBox, PushButton, DefaultPushButton, Icon };

// Style bits of a template control.
enum ControlStyle : unsigned {
  StGroup = 1u << 0,
  StTabStop = 1u << 1,
  StBorder = 1u << 2,
  StAutoHScroll = 1u << 3,
  StVScroll = 1u << 4,
  StHScroll = 1u << 5,
  StNotify = 1u << 6,
  StUseTabStops = 1u << 7,
  StSort = 1u << 8,
  StMultipleSel = 1u << 9,
  StRight = 1u << 10,
  StAutoCheckBox = 1u << 11,
};

// One control of a dialog template, in dialog units. `name` is the widget's object name.
struct DialogControl {
  ControlKind kind;
  int id;  // 0: none
  std::string_view text;
  int x, y, width, height;
  unsigned style;
  std::string_view name;
};

struct DialogTemplate {
  int x, y, width, height;
  std::string_view caption;
  std::string_view fontFace;
  int fontPoints;
  std::span<const DialogControl> controls;  // template order: the tab order
};

const DialogTemplate& SearchFormTemplate();  // 180
const DialogTemplate& AboutTemplate();       // 181

}  // namespace trovix::res
