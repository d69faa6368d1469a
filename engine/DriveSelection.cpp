// The drives list of the form.
#include "engine/DriveSelection.h"

#include <algorithm>

namespace trovix {

// The letter lands at index 2, where SelectCurrentDrive looks for it; ApplyAllFixed compares the
// whole text, so both depend on this format.
std::string DriveEntry(char letter) {
  return std::string("[-") + letter + "-]";
}

void FillDrivesList(ListControl& drives, const FileSystem& fileSystem) {
  auto list = fileSystem.Drives();
  // ApplyAllFixed selects by position, so the order added here decides which drives follow
  // "[-c-]".
  std::sort(list.begin(), list.end(),
            [](const Drive& a, const Drive& b) { return a.letter < b.letter; });
  for (const Drive& drive : list) drives.AddString(DriveEntry(drive.letter));
}

void SelectCurrentDrive(ListControl& drives, const FileSystem& fileSystem) {
  const int current = fileSystem.CurrentDrive();
  // Drives count from 0, so 2 gives 'c'; a number outside a to z leaves the selection as it is.
  if (current < 0 || current > 25) return;
  const char letter = char('a' + current);
  for (int i = 0; i < drives.Count(); ++i) {
    const std::string entry = drives.GetString(i);
    if (entry.size() > 2 && entry[2] == letter) {
      drives.SetSel(i, true);
      return;
    }
  }
}

void ApplyAllFixed(ListControl& drives, const FileSystem& fileSystem, bool checked) {
  if (checked) {
    int k = -1;
    for (int i = 0; i < drives.Count() && k < 0; ++i) {
      if (drives.GetString(i) == "[-c-]") k = i;
    }
    // With entries a, c, d, k is 1 and a is deselected; without "[-c-]" k stays -1, so every i
    // passes.
    for (int i = 0; i < drives.Count(); ++i) drives.SetSel(i, i >= k);
    drives.Enable(false);
    return;
  }
  drives.Enable(true);
  // Cleared first, because SelectCurrentDrive only adds to the selection.
  for (int i = 0; i < drives.Count(); ++i) drives.SetSel(i, false);
  SelectCurrentDrive(drives, fileSystem);
}

}  // namespace trovix
