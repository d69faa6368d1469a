// The content scan of one file: its lines, as the search reads them, matched against the
// search's pattern; matching lines become found-line entries. The file is read in large blocks
// and its lines are cut in place; only lines in which the pattern's required literal stands
// are handed to the matcher, the others are passed over in bulk.
#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "LineReading.h"
#include "LiteralFinder.h"
#include "ReadAhead.h"
#include "engine/SearchEngine.h"
#include "regexp/RequiredWindow.h"

namespace trovix {
namespace {

// A line holds at most 148 characters; a line feed counts as one of them.
constexpr std::size_t kLineCapacity = 148;
constexpr std::size_t kExcerptLead = 50;
constexpr std::size_t kReadBlock = 64 * 1024;
// Each block is read behind what is carried over from the one before: the unfinished line
// and the last bytes a literal may still start in, less than this together.
constexpr std::size_t kCarryRoom = kLineCapacity + LiteralFinder::kMaxLiteral;
constexpr std::size_t kBufferSize = kCarryRoom + kReadBlock;

}  // namespace

// What a scan keeps from one file to the next: the read buffer, the entry text, and the
// literal finders of the pattern last seen (known by its program bytes), folding off and on.
struct ScanLease::State {
  std::unique_ptr<char[]> buffer{new char[kBufferSize]};
  std::string entry;
  std::array<unsigned char, PatternBufferSize> program{};
  bool cached = false;      // window and program below belong to a pattern seen before
  bool cachedNone = false;  // that pattern had no program
  RequiredWindow window;
  std::array<LiteralFinder, 2> finders;
  std::array<bool, 2> finderReady{};

  const LiteralFinder& FinderFor(const TRegexp& pattern, bool fold) {
    const unsigned char* code = pattern.Program();
    const bool same = cached && (code == nullptr ? cachedNone
                                                 : !cachedNone && std::memcmp(code, program.data(),
                                                                              program.size()) == 0);
    if (!same) {
      cached = true;
      cachedNone = code == nullptr;
      if (code != nullptr) std::memcpy(program.data(), code, program.size());
      window = FindRequiredWindow(code);
      finderReady = {};
    }
    if (!finderReady[fold]) {
      finders[fold].Reset(window, fold);
      finderReady[fold] = true;
    }
    return finders[fold];
  }
};

namespace {
using ScanState = ScanLease::State;

// The scan states not in use, kept for the next scan on any thread: one for each thread that
// may scan at once. A thread_local state would not do: the C library registers its destructor
// at a thread's first scan, and ends the process when it has no memory for that, which a
// worker must survive. The shelf is never destroyed, as a worker left behind in a hung read
// may still hand its state back while the program ends.
class ScanStateShelf {
 public:
  static ScanStateShelf& Get() {
    static ScanStateShelf* const shelf = new ScanStateShelf;
    return *shelf;
  }

  std::unique_ptr<ScanState> Take() {
    {
      std::lock_guard lock(mutex_);
      if (count_ > 0) return std::move(kept_[--count_]);
    }
    return std::make_unique<ScanState>();
  }

  void Give(std::unique_ptr<ScanState> state) {
    std::lock_guard lock(mutex_);
    if (count_ < kept_.size()) kept_[count_++] = std::move(state);
  }

 private:
  std::mutex mutex_;
  std::array<std::unique_ptr<ScanState>, kMaxSearchJobs + 1> kept_;
  std::size_t count_ = 0;
};

// The start of the line that holds buffer index `at`, given `pos`, a line start at or before
// it: lines run from a line feed's successor in pieces of 148.
std::size_t LineStart(const char* buffer, std::size_t pos, std::size_t at) {
  const char* lf = FindLastLineFeed(buffer + pos, buffer + at);
  const std::size_t base = lf != nullptr ? static_cast<std::size_t>(lf - buffer) + 1 : pos;
  return base + (at - base) / kLineCapacity * kLineCapacity;
}

// The scan of one file's lines, whoever runs it. `Host` answers what the search says at each
// step and does what the search does between lines:
//   bool Fold()         lines are read with capitals lowered (IgnoreCase)
//   bool ListLines()    a matching line becomes an entry (DisplayFoundText, list not full)
//   void Line(text)     adds a found-line entry; a pump always follows
//   bool Pump()         pumps messages; false ends the scan
// The host's answers may change only at a pump or through Line.
template <typename Host>
bool ScanLines(ScanState& state, InputFile& file, const TRegexp& pattern, Host& host) {
  char* const buf = state.buffer.get();
  bool folding = host.Fold();
  const LiteralFinder* finder = &state.FinderFor(pattern, folding);
  // A literal may start in the last `keep` bytes of a block and end in the next one.
  const std::size_t keep = finder->Active() ? finder->size() - 1 : 0;

  // buf[0, len) holds file bytes; `pos` is where a line starts, and no line from `pos` on has
  // a place where the literal stands before `from`. A read error ends the file where it
  // happened: what was read before it is scanned, nothing after.
  std::size_t len = 0, pos = 0, from = 0;
  bool ended = false;
  auto fill = [&] {
    std::memmove(buf, buf + pos, len - pos);
    len -= pos;
    from -= pos;
    pos = 0;
    const long n = file.Read(buf + len, kBufferSize - len);
    if (n > 0) {
      len += static_cast<std::size_t>(n);
    } else {
      ended = true;
    }
  };

  std::array<char, kLineCapacity + 1> match;
  bool found = false;
  fill();
  for (;;) {
    if (host.Fold() != folding) {  // changed by the last pump: lines from here read anew
      folding = !folding;
      finder = &state.FinderFor(pattern, folding);
    }
    const char* candidate =
        finder->Active() ? finder->Find(buf, buf + from, buf + len) : buf + from;
    if (candidate < buf + len) {
      const auto at = static_cast<std::size_t>(candidate - buf);
      const std::size_t start = LineStart(buf, pos, at);
      const std::size_t limit = std::min(start + kLineCapacity, len);
      const void* lf = std::memchr(buf + start, '\n', limit - start);
      std::size_t stop;
      if (lf != nullptr) {
        stop = static_cast<std::size_t>(static_cast<const char*>(lf) - buf) + 1;
      } else if (start + kLineCapacity <= len || ended) {
        stop = limit;
      } else {  // the line goes on in the next block
        pos = start;
        from = at;
        fill();
        continue;
      }

      const std::size_t size = stop - start;
      const LineReadingTable& reading = LineReading(host.Fold());
      const auto* line = reinterpret_cast<const unsigned char*>(buf + start);
      for (std::size_t i = 0; i < size; ++i) match[i] = static_cast<char>(reading[line[i]]);
      const Position p = pattern.FindIn(std::string_view(match.data(), size), 0);
      if (p != NoMatch) {
        found = true;
        if (!host.ListLines()) break;
        std::string& entry = state.entry;
        entry.assign("--->");
        for (std::size_t i = p > kExcerptLead ? p - kExcerptLead : 0; i < size; ++i) {
          entry += static_cast<char>(kPlainReading[line[i]]);
        }
        if (entry.size() >= 2 && entry[entry.size() - 2] == '\r') entry.resize(entry.size() - 2);
        host.Line(entry);
      }
      if (!host.Pump()) break;
      pos = from = stop;
      continue;
    }

    // No line from `pos` to the block's end holds the literal. The lines completed so far are
    // passed over; one pump stands for theirs.
    if (ended) break;
    const std::size_t boundary = LineStart(buf, pos, len);
    if (boundary > pos) {
      if (!host.Pump()) break;
    }
    pos = boundary;
    from = std::max({from, boundary, len > keep ? len - keep : 0});
    fill();
  }
  return found;
}

// The search itself: its settings as they stand, its list and its message pump.
}  // namespace

class SearchEngine::LiveHost {
 public:
  explicit LiveHost(SearchEngine& engine) : e_(engine) {}
  bool Fold() const { return e_.IgnoreCase != 0; }
  bool ListLines() const { return e_.DisplayFoundText && !e_.ListFull; }
  // Entries carry the index the file's path is about to take (see the walk).
  void Line(std::string_view text) {
    e_.AddEntry(text, static_cast<std::uint32_t>(e_.c_.pathStore.Count()));
  }
  bool Pump() {
    e_.PumpMessages();
    return e_.SearchState == SearchStateValue::Searching;
  }

 private:
  SearchEngine& e_;
};

namespace {

// A scan read ahead: fixed settings, every line and pump written down, nothing shown.
class RecordingHost {
 public:
  RecordingHost(const ScanSettings& settings, ScanRecording& out, const std::atomic<bool>& cancel,
                std::size_t maxBytes)
      : settings_(settings), out_(out), cancel_(cancel), maxBytes_(maxBytes) {}
  bool Fold() const { return settings_.fold; }
  bool ListLines() const { return settings_.listLines; }
  void Line(std::string_view text) { out_.lines += text; }
  bool Pump() {
    if (out_.lines.empty()) {
      ++out_.quietPumps;
    } else {
      out_.pumps.push_back(static_cast<std::uint32_t>(out_.lines.size()));
    }
    if (out_.lines.size() + out_.pumps.size() * sizeof(out_.pumps[0]) > maxBytes_) {
      gaveUp_ = true;
    }
    return !gaveUp_ && !cancel_.load(std::memory_order_relaxed);
  }
  bool GaveUp() const { return gaveUp_ || cancel_.load(std::memory_order_relaxed); }

 private:
  const ScanSettings& settings_;
  ScanRecording& out_;
  const std::atomic<bool>& cancel_;
  std::size_t maxBytes_;
  bool gaveUp_ = false;
};

}  // namespace

class SearchEngine::ResumingHost {
 public:
  ResumingHost(SearchEngine& engine, const ScanSettings& made, std::size_t done)
      : live_(engine), made_(made), left_(done) {}
  bool Fold() const { return left_ ? made_.fold : live_.Fold(); }
  bool ListLines() const { return left_ ? made_.listLines : live_.ListLines(); }
  void Line(std::string_view text) {
    if (!left_) live_.Line(text);
  }
  bool Pump() {
    if (left_) {
      --left_;
      return true;
    }
    return live_.Pump();
  }

 private:
  LiveHost live_;
  const ScanSettings& made_;
  std::size_t left_;
};

ScanLease::ScanLease() : state_(ScanStateShelf::Get().Take()) {}

ScanLease::~ScanLease() {
  ScanStateShelf::Get().Give(std::move(state_));
}

bool RecordScan(InputFile& file, const ScanSettings& settings, ScanRecording& out,
                const std::atomic<bool>& cancel, std::size_t maxBytes, ScanLease& lease) {
  RecordingHost host(settings, out, cancel, maxBytes);
  out.found = ScanLines(*lease, file, *settings.pattern, host);
  return !host.GaveUp();
}

bool SearchEngine::ScanFile(std::string_view path, std::uint32_t index) {
  return ScanInput(c_.fileSystem.OpenForRead(path), path, index);
}

bool SearchEngine::ScanInput(std::unique_ptr<InputFile> file, std::string_view path,
                             std::uint32_t /*index*/) {
  if (!file) {
    // The box holds the search up, so the status bar says first which file it is at.
    ShowProgress();
    c_.window.MessageBox("Unable to open " + ToUpperAscii(path), "File Error", MbIconExclamation);
    CountChange();
    return false;
  }
  LiveHost host(*this);
  ScanLease lease;
  return ScanLines(*lease, *file, *Pattern, host);
}

bool SearchEngine::ResumeScan(std::unique_ptr<InputFile> file, const ScanSettings& made,
                              std::size_t pumpsDone, bool foundSoFar) {
  if (!file) return foundSoFar;  // gone since it was read ahead: what was seen stands
  ResumingHost host(*this, made, pumpsDone);
  ScanLease lease;
  return ScanLines(*lease, *file, *Pattern, host) || foundSoFar;
}

}  // namespace trovix
