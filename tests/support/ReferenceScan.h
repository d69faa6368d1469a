// The content scan as its rules read, one short line at a time, for comparison with the
// engine's block scan: which lines of a file match and what their found-line entries show.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "regexp/TRegexp.h"

namespace trovix::testing {

struct ScanOutcome {
  bool found = false;
  std::vector<std::string> entries;  // found-line entries, in order

  bool operator==(const ScanOutcome&) const = default;
};

// Scans `content` with fixed options: every matching line gives an entry while
// `displayFoundText` is set; without it the scan ends at the first match.
ScanOutcome ReferenceScan(std::string_view content, const TRegexp& pattern, bool ignoreCase,
                          bool displayFoundText);

}  // namespace trovix::testing
