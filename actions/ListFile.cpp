// The list file's text.
#include "actions/ListFile.h"

namespace trovix {
namespace {
constexpr std::string_view kLineEnd = "\r\n";
}

void AppendListFile(std::string& out, std::string_view lastFileSpec,
                    std::string_view lastSearchText, const ResultListControl& list) {
  out += "Search File Spec: ";
  out += lastFileSpec;
  out += kLineEnd;
  out += "Search Text     : ";
  out += lastSearchText;
  out += kLineEnd;
  out += kLineEnd;
  out += "Files found:";
  out += kLineEnd;
  out += kLineEnd;
  for (int i = 0; i < list.Count(); ++i) {
    out += list.GetString(i);
    out += kLineEnd;
  }
}

}  // namespace trovix
