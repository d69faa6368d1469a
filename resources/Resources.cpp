// The resource tables.
#include "resources/Resources.h"

#include <array>

namespace trovix::res {
namespace {

// Holds the menus, tool bar, hints, picture paths and two dialog layouts as compile-time tables,
// and answers requests with views into them. The tables are tied together by command id: CM_SAVE,
// 104, finds its menu item, its button, its hint and its glyph. Nothing is built at run time or
// changed, so the functions may be called in any order and what they return stays valid for the
// life of the program.
constexpr MenuItem kFile[] = {
    {"&Save", CM_SAVE}, {"Save &As...", CM_SAVEAS}, {"", 0}, {"E&xit", CM_EXIT}};
// The letter after "&" is the item's mnemonic and must differ within one popup: Copy takes C, so
// Clear list takes L.
constexpr MenuItem kEdit[] = {{"&Copy", CM_COPY}, {"C&lear list", CM_CLEARLIST}};
constexpr MenuItem kSelected[] = {
    {"&Open", CM_OPEN}, {"&Process", CM_PROCESS}, {"&Command...", CM_COMMAND}};
constexpr MenuItem kOptions[] = {{"&Search subdirectories", CM_SUBDIRS},
                                 {"Display &found text", CM_FOUNDTEXT},
                                 {"&Ignore case", CM_IGNORECASE},
                                 {"&Clear on search", CM_CLEARONSEARCH}};
constexpr MenuItem kHelp[] = {{"&Entry fields", CM_HELPFIELDS},
                              {"&Drives", CM_HELPDRIVES},
                              {"&Files list", CM_HELPFILESLIST},
                              {"&Searching", CM_HELPSEARCHING},
                              {"", 0},
                              {"&About Trovix", CM_ABOUT}};

// Each popup holds only a span over its item array, so those arrays must be declared above and
// keep static storage.
constexpr MenuPopup kMenu[] = {{"&File", kFile},
                               {"&Edit", kEdit},
                               {"&Selected", kSelected},
                               {"&Options", kOptions},
                               {"&Help", kHelp}};

// Each non-zero id here has an entry in both kHints and kPictures. A new button needs both, or its
// lookups answer empty.
constexpr int kGadgets[] = {CM_SAVE, CM_SAVEAS,  0,          CM_COPY, CM_CLEARLIST, 0,
                            CM_OPEN, CM_PROCESS, CM_COMMAND, 0,       CM_ABOUT};

struct Hint {
  int id;
  std::string_view text;
};
// The ids are written as numbers, so the compiler does not tie them to the CM_ constants: 118 must
// stay equal to CM_OPEN or the wrong hint appears. The order of entries does not matter to the
// lookup, but of two entries with one id only the first is found.
constexpr Hint kHints[] = {
    {101, "Copy file list to clipboard"},
    {102, "Clear file list"},
    {103, "Display help using the files list box"},
    {104, "Save file list"},
    {105, "Save file list under different name"},
    {106, "Display product information"},
    {107, "Display help on initiating a search"},
    {108, "Display help using the entry fields"},
    {109, "Display help using the Drives list box"},
    {110, "Exit Trovix"},
    {111, "Clear file list before starting a search"},
    {112, "Display line where search text was found"},
    {113, "Search without case sensitivity"},
    {114, "Search down from specified directory"},
    {117, "Perform a command on the selected file"},
    {118, "Open selected file with specified editor"},
    {119, "Run selected file if runnable"},
    // The window menu's commands.
    {61440, "Changes the size of the window"},
    {61456, "Moves the window to another position"},
    {61472, "Reduces the window to an icon"},
    {61488, "Enlarges the window to it maximum size"},
    {61504, "Switches to next window"},
    {61536, "Closes the window"},
    {61728, "Restores the window to its previous size"},
    {61744, "Opens task list"},
};

struct Picture {
  int id;
  std::string_view path;
};
// IDI_MAIN, 190, shares this table with the command ids, so no command with a glyph may take that
// number.
constexpr Picture kPictures[] = {
    {101, ":/trovix/101.svg"}, {102, ":/trovix/102.svg"}, {104, ":/trovix/104.svg"},
    {105, ":/trovix/105.svg"}, {106, ":/trovix/106.svg"}, {117, ":/trovix/117.svg"},
    {118, ":/trovix/118.svg"}, {119, ":/trovix/119.svg"}, {IDI_MAIN, ":/trovix/190.svg"},
};

using K = ControlKind;
constexpr unsigned kEditStyle = StBorder | StTabStop | StAutoHScroll;

// Positions are dialog units inside the 271 by 220 form. The files list starts at x 7 and is 257
// wide, ending at 264, which leaves the same margin of 7 on the right. Labels have id 0 and are
// told apart by name alone.
constexpr DialogControl kFormControls[] = {
    {K::Label, 0, "File name to search for:", 7, 8, 81, 10, StGroup, "fileSpecLabel"},
    {K::Label, 0, "Text to search for (if any):", 7, 38, 89, 10, StGroup, "searchTextLabel"},
    {K::Label, 0, "Editor filespec:", 7, 71, 56, 10, StGroup, "editorLabel"},
    {K::Label, 0, "Files found:", 7, 116, 42, 10, StGroup, "filesListLabel"},
    {K::Edit, IDC_FILESPEC, "", 7, 19, 97, 12, kEditStyle, "fileSpec"},
    {K::Edit, IDC_SEARCHTEXT, "", 7, 50, 97, 12, kEditStyle, "searchText"},
    {K::Edit, IDC_EDITOR, "", 7, 83, 97, 12, kEditStyle, "editor"},
    {K::ListBox, IDC_FILESLIST, "", 7, 131, 257, 83,
     StBorder | StVScroll | StHScroll | StNotify | StUseTabStops, "filesList"},
    {K::CheckBox, IDC_ALLFIXED, "All fixed disks", 163, 23, 58, 9, StTabStop | StAutoCheckBox,
     "allFixed"},
    {K::ListBox, IDC_DRIVES, "", 163, 37, 57, 42,
     StBorder | StVScroll | StNotify | StSort | StMultipleSel, "drives"},
    {K::DefaultPushButton, IDC_SEARCH, "Search", 137, 98, 48, 18, StGroup | StTabStop, "search"},
    {K::PushButton, IDC_STOP, "Stop", 195, 98, 48, 18, StTabStop, "stop"},
    {K::Label, 0, "Drives to search:", 163, 8, 56, 9, StGroup, "drivesLabel"},
};

// Both labels are right-aligned and end in the same column: 32 + 124 and 111 + 45 are both 156.
// Changing an x without its width breaks that edge. The icon's id is also its key for PicturePath.
constexpr DialogControl kAboutControls[] = {
    {K::DefaultPushButton, IDOK, "OK", 59, 77, 50, 14, StTabStop, "ok"},
    {K::Label, 0, "Trovix Search Utility for Windows", 32, 7, 124, 10, StRight, "product"},
    {K::Label, 0, "Version 1.1", 111, 21, 45, 10, StRight, "version"},
    {K::Icon, IDI_MAIN, "", 12, 23, 18, 20, 0, "icon"},
};

constexpr DialogTemplate kSearchForm{0, 0, 271, 220, "Trovix", "MS Sans Serif", 8, kFormControls};
// The corner 48, 83 is an offset from the owner's top left corner, not a screen position.
constexpr DialogTemplate kAbout{
    48, 83, 169, 99, "About Trovix", "MS Sans Serif", 8, kAboutControls};

}  // namespace

std::span<const MenuPopup> MainMenu() {
  return kMenu;
}
std::span<const int> ToolBarGadgets() {
  return kGadgets;
}

// Scans from the top and stops at the first equal id. The view refers to a string literal, so the
// caller need not copy it.
std::string_view HintString(int id) {
  for (const Hint& h : kHints) {
    if (h.id == id) return h.text;
  }
  return {};
}

std::string_view PicturePath(int id) {
  for (const Picture& p : kPictures) {
    if (p.id == id) return p.path;
  }
  // Reached by ids without a picture, such as CM_EXIT, which has a hint but no glyph. Callers must
  // go by the view's size, as its data pointer is null.
  return {};
}

const DialogTemplate& SearchFormTemplate() {
  return kSearchForm;
}
const DialogTemplate& AboutTemplate() {
  return kAbout;
}

}  // namespace trovix::res
