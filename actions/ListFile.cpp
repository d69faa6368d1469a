// The list file's text.
#include "actions/ListFile.h"

namespace trovix {
namespace {
constexpr std::string_view kLineEnd = kListFileLineEnd;
}

void AppendListFileHeader(std::string& out, std::string_view lastFileSpec,
                          std::string_view lastSearchText) {
  out += "Search File Spec: ";
  out += lastFileSpec;
  out += kLineEnd;
  out += "Search Text     : ";
  out += lastSearchText;
  out += kLineEnd;
  // This second line end makes a blank line; with the one below "Files found:" the header comes to
  // five lines, two of them blank.
  out += kLineEnd;
  out += "Files found:";
  out += kLineEnd;
  out += kLineEnd;
}

void AppendListFileLine(std::string& out, std::string_view entry) {
  out += entry;
  out += kLineEnd;
}

// Built from the same two functions a piecewise writer calls, so both give the same layout; an
// empty list leaves just the header.
void AppendListFile(std::string& out, std::string_view lastFileSpec,
                    std::string_view lastSearchText, const ResultListControl& list) {
  AppendListFileHeader(out, lastFileSpec, lastSearchText);
  for (int i = 0; i < list.Count(); ++i) AppendListFileLine(out, list.GetString(i));
}

}  // namespace trovix
