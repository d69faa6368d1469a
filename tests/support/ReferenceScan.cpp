// A line is read character by character into a 149-byte buffer, exactly as the rules give it.
#include "ReferenceScan.h"

namespace trovix::testing {

ScanOutcome ReferenceScan(std::string_view content, const TRegexp& pattern, bool ignoreCase,
                          bool displayFoundText) {
  ScanOutcome out;
  std::size_t next = 0;
  char line[149];
  for (;;) {
    // Read one line: up to a line feed (consumed, counted), 148 stored characters, or the end.
    std::size_t length = 0;
    bool atEnd = false;
    bool lineFeed = false;
    while (length < 148) {
      if (next == content.size()) {
        atEnd = true;
        break;
      }
      const char c = content[next++];
      if (c == '\n') {
        lineFeed = true;
        break;
      }
      line[length++] = c;
    }
    if (atEnd && length == 0) break;
    for (std::size_t i = 0; i < length; ++i) {
      if (line[i] == '\0') line[i] = ' ';
    }
    if (lineFeed) line[length++] = ' ';
    const std::string display(line, length);
    std::string match = display;
    // Folded by hand rather than with the case helpers the scan uses, so that a fault in
    // them cannot hide in both.
    if (ignoreCase) {
      for (char& c : match) {
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
      }
    }
    const Position p = pattern.FindIn(match, 0);
    if (p != NoMatch) {
      out.found = true;
      if (!displayFoundText) break;
      std::string entry = "--->" + display.substr(p > 50 ? p - 50 : 0);
      if (entry.size() >= 2 && entry[entry.size() - 2] == '\r') entry.resize(entry.size() - 2);
      out.entries.push_back(entry);
    }
    if (atEnd) break;
  }
  return out;
}

}  // namespace trovix::testing
