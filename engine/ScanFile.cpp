// The content scan of one file: its lines, as the search reads them, matched against
// the search's pattern; matching lines become found-line entries.
#include <array>

#include "SearchEngine.h"

namespace trovix {
namespace {

constexpr std::size_t kLineCapacity = 148;
constexpr std::size_t kExcerptLead = 50;
constexpr std::size_t kReadBlock = 64 * 1024;

// Cuts a file into lines: at most 148 characters each, a line feed consumed, counted and
// stored as one space, NUL bytes read as spaces.
class LineReader {
 public:
  explicit LineReader(InputFile& file) : file_(file) {}

  // Reads the next line into `line`; false when the file has ended (or failed) before a
  // single character was read. `reachedEnd` tells whether this read met the end.
  bool Next(std::string& line, bool& reachedEnd) {
    line.clear();
    reachedEnd = false;
    while (line.size() < kLineCapacity) {
      if (pos_ == end_ && !Fill()) {
        reachedEnd = true;
        return !line.empty();
      }
      const char c = buffer_[pos_++];
      if (c == '\n') {
        line += ' ';
        return true;
      }
      line += c == '\0' ? ' ' : c;
    }
    return true;
  }

 private:
  bool Fill() {
    if (done_) return false;
    const long n = file_.Read(buffer_.data(), buffer_.size());
    if (n <= 0) {
      // The end, or a read error: every later read would fail the same way.
      done_ = true;
      return false;
    }
    pos_ = 0;
    end_ = static_cast<std::size_t>(n);
    return true;
  }

  InputFile& file_;
  std::array<char, kReadBlock> buffer_;
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
  bool done_ = false;
};

}  // namespace

bool SearchEngine::ScanFile(std::string_view path, std::uint32_t /*index*/) {
  bool found = false;
  auto file = c_.fileSystem.OpenForRead(path);
  if (!file) {
    c_.window.MessageBox("Unable to open " + ToUpperAscii(path), "File Error", MbIconExclamation);
    return false;
  }
  LineReader reader(*file);
  std::string display;
  std::string match;
  std::string entry;
  bool reachedEnd = false;
  while (reader.Next(display, reachedEnd)) {
    match = display;
    if (IgnoreCase) {
      for (char& ch : match) {
        if (ch >= 'A' && ch <= 'Z') ch = char(ch - 'A' + 'a');
      }
    }
    const Position p = Pattern->FindIn(match, 0);
    if (p != NoMatch) {
      found = true;
      if (!DisplayFoundText || ListFull) break;
      entry.assign("--->");
      entry.append(display, p > kExcerptLead ? p - kExcerptLead : 0);
      if (entry.size() >= 2 && entry[entry.size() - 2] == '\r') entry.resize(entry.size() - 2);
      // Entries carry the index the file's path is about to take (see the walk).
      AddEntry(entry, static_cast<std::uint32_t>(c_.pathStore.Count()));
    }
    PumpMessages();
    if (reachedEnd || SearchState != Searching) break;
  }
  return found;
}

}  // namespace trovix
