// The drives list of the form: filling it, selecting the current drive, and what checking
// or unchecking "All fixed disks" does to it. Shared by the window and trovix-search.
#pragma once

#include <string>

#include "platform/Controls.h"
#include "platform/FileSystem.h"

namespace trovix {

// The entry text of a drive, "[-c-]" for drive c.
std::string DriveEntry(char letter);
// Adds one entry per drive, in alphabetical order.
void FillDrivesList(ListControl& drives, const FileSystem& fileSystem);
// Selects, besides what is selected, the first entry of the current drive, if any.
void SelectCurrentDrive(ListControl& drives, const FileSystem& fileSystem);
// "All fixed disks" checked: "[-c-]" and every entry after it selected, the others not
// (every entry without a "[-c-]"), and the list disabled. Unchecked: the list enabled and
// only the current drive selected.
void ApplyAllFixed(ListControl& drives, const FileSystem& fileSystem, bool checked);

}  // namespace trovix
