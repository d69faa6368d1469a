// The list file: a five-line header naming the latest search, then every entry of the
// Files found list, each line ended by CR LF.
#pragma once

#include <string>
#include <string_view>

#include "platform/Controls.h"

namespace trovix {

// Appends the whole list file to `out`, reading the list's entry count afresh before
// every entry.
void AppendListFile(std::string& out, std::string_view lastFileSpec,
                    std::string_view lastSearchText, const ResultListControl& list);

// The parts of the list file, for a writer that has no list to read (trovix-search writes
// each entry as it is listed): the five header lines, and one entry's line.
void AppendListFileHeader(std::string& out, std::string_view lastFileSpec,
                          std::string_view lastSearchText);
void AppendListFileLine(std::string& out, std::string_view entry);
// What ends each of a list file's lines.
inline constexpr std::string_view kListFileLineEnd = "\r\n";

}  // namespace trovix
