// The search engine of the form: the search state, the Search and Stop commands, the timer,
// the directory walk, the content scan and the list entries. It reaches the form's controls
// and the file system only through the platform interfaces, so the window, trovix-search
// and the tests drive the same code.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engine/PathStore.h"
#include "engine/ReadAheadPlan.h"
#include "platform/Clock.h"
#include "platform/Controls.h"
#include "platform/FileSystem.h"
#include "platform/MessagePump.h"
#include "platform/dos/AsciiCase.h"
#include "regexp/TRegexp.h"

namespace trovix {

enum class SearchStateValue : std::uint16_t { Idle = 0, Searching = 1, Stopped = 2, Aborted = 3 };

// How a press of Search ended, as its summary says: complete, aborted (an entry check failed
// or the current directory was missing) or stopped. Ignored: a search was already running.
enum class SearchOutcome { Complete, Aborted, Stopped, Ignored };

// What a search reaches of the form and the system.
struct SearchControls {
  EditControl& fileSpec;
  EditControl& searchText;
  ListControl& drives;
  ResultListControl& resultList;
  StatusBar& statusBar;
  FormWindow& window;
  MessagePump& pump;
  FileSystem& fileSystem;
  PathStore& pathStore;
};

inline constexpr unsigned kSearchTimerId = 0;
inline constexpr unsigned kSearchTimerPeriodMs = 1000;
inline constexpr std::size_t kFileSpecBufferSize = 80;    // 79 characters used
inline constexpr std::size_t kSearchTextBufferSize = 50;  // 49 characters used
inline constexpr std::size_t kCurrentDirectoryBufferSize = 80;
inline constexpr int kMaxSearchDrives = 26;
inline constexpr std::int64_t kCharacterWidth = 9;  // pixels per character of an entry

struct ScanSettings;
struct ReadAheadResult;

// How many threads a search uses by default: one for each online core, at most 16.
unsigned DefaultSearchJobs();
inline constexpr unsigned kMaxSearchJobs = 16;

// What the read-ahead of the last search did: results used as they were, those of them used
// without looking at the file again, results from which the walk went on scanning itself,
// directories listed ahead by the workers, listings the walk took from the read-ahead, results
// the workers looked at again as they aged and found true, and the most bytes of scan results
// held at once.
struct ReadAheadStats {
  std::uint64_t used = 0;
  std::uint64_t unchecked = 0;
  std::uint64_t resumed = 0;
  std::uint64_t directoriesListed = 0;
  std::uint64_t directoriesTaken = 0;
  std::uint64_t refreshed = 0;
  std::size_t peakBytes = 0;
};

class SearchEngine {
 public:
  explicit SearchEngine(SearchControls controls);
  ~SearchEngine();
  SearchEngine(const SearchEngine&) = delete;
  SearchEngine& operator=(const SearchEngine&) = delete;

  // Search state, in declaration order. PriorFound and ElapsedSeconds are 64-bit: a search
  // of a whole drive finds far more than 65,535 files and may run for hours, and neither
  // count may wrap.
  std::uint16_t SearchSubdirs = 1;
  std::uint16_t IgnoreCase = 1;
  std::uint16_t DisplayFoundText = 0;
  std::uint16_t ClearOnSearch = 1;
  std::uint16_t Untitled = 1;
  std::string LastFileSpec;
  std::string LastSearchText;
  std::int64_t PriorFound = 0;
  std::int64_t ElapsedSeconds = 0;
  std::uint16_t ListFull = 0;
  std::unique_ptr<TRegexp> Pattern;
  SearchStateValue SearchState = SearchStateValue::Idle;

  // Search button: the whole search runs inside this call.
  SearchOutcome CmSearch();
  // Stop button: ends a running search at the walk's next test.
  void CmStop();
  // Tick of the search timer.
  void EvTimer(unsigned timerId);

  // Walks one SearchPath (drive, colon, directory part ending in a backslash, file
  // pattern); answers the number of files counted there and, with SearchSubdirs, below.
  std::uint64_t SearchDirectory(std::string_view searchPath);
  // Scans one file's lines for Pattern; answers whether a line matched. `index` is the
  // PathStore index its entries carry.
  bool ScanFile(std::string_view path, std::uint32_t index);
  // The same for a file already opened (or that could not be, `file` empty) as `path`.
  bool ScanInput(std::unique_ptr<InputFile> file, std::string_view path, std::uint32_t index);
  // Removes the selection; with fullClear also empties the list and the path store.
  void ClearFilesList(bool fullClear);
  // Adds one entry to the Files found list with `index` as its item data.
  void AddEntry(std::string_view text, std::uint32_t index);
  // How many threads a content search uses, the walk's own included (1 to 16; others are
  // brought into that range). With more than one, other threads read ahead of the walk: the
  // search shows exactly what it shows on one. DefaultSearchJobs() until set.
  void SetJobs(unsigned jobs) {
    jobs_ = jobs < 1 ? 1 : jobs > kMaxSearchJobs ? kMaxSearchJobs : jobs;
  }
  unsigned Jobs() const { return jobs_; }
  // The clock that tells how old what was read ahead is (the machine's until set); it must
  // outlive the engine's searches.
  void SetClock(const Clock& clock) { clock_ = &clock; }
  // The read-ahead's tuning for the searches from now on (the policy's defaults until set).
  void SetReadAheadPolicy(const ReadAheadPolicy& policy) { readAheadPolicy_ = policy; }
  const ReadAheadStats& LastReadAhead() const { return readAheadStats_; }
  // A search ends without waiting for a read-ahead thread held in a request its drive does not
  // answer: the thread is left behind and ends once the request returns, touching nothing of
  // the search's. Waits up to `within` for every such thread of the process; true when none
  // is left. An engine going waits for them up to a second, as they may still read its count
  // of changes and the file system.
  static bool ThreadsLeftBehindEnded(std::chrono::milliseconds within);
  // Counts a moment at which this program itself changed files, or may have: whoever writes,
  // creates or removes a file in this process while a search may run calls it right after
  // (the list file's Save and Save As do), so that no result the workers read before is
  // taken without a look at its file. Dispatches, paints, timer ticks and option changes
  // touch no file; the programs the actions start run as processes of their own, unordered
  // with the walk like any other program.
  void CountChange() { changes_.fetch_add(1, std::memory_order_release); }
  // Names the one file, by device and inode, that the program keeps writing while it searches
  // and that nothing else of it changes (trovix-search's list file): what was read ahead of
  // that file is always looked at again, and its writes need not count as changes.
  void SetWrittenFile(std::uint64_t device, std::uint64_t inode) {
    writtenFile_ = true;
    writtenDevice_ = device;
    writtenInode_ = inode;
  }
  // Dispatches whatever messages wait, then returns at once.
  void PumpMessages() {
    if (c_.pump.Waiting()) DispatchMessages();
  }

 private:
  class Walk;
  class LiveHost;
  class ResumingHost;

  // What a file's scan depends on, as the search stands now.
  ScanSettings CurrentScanSettings() const;
  // Shows what a scan read ahead showed, pump by pump, while the settings stay those it was
  // made under; from the first step where they differ the file is scanned here, opened
  // again as the entry `record` holds. Answers whether a line matched.
  bool ReplayScan(const ReadAheadResult& result, FindRecord& record);
  // Scans `file` as a scan under `made` would for its first `pumpsDone` pumps, silently,
  // then as the search stands; `foundSoFar`: a line matched before.
  bool ResumeScan(std::unique_ptr<InputFile> file, const ScanSettings& made, std::size_t pumpsDone,
                  bool foundSoFar);

  // The walk's progress text, "Searching: " and a path in capitals, is built only where it can
  // be seen: at a pump that dispatches and when the walk ends, so a deep tree does not pay
  // for the texts of its depth at every directory. Until then the walk notes the path, a view
  // of its own buffers. A view of a directory's path is replaced before the walk rewrites
  // that part of its buffer: the directory opened next notes its own text first, unless
  // subdirectories were switched off, which only a handler does, after the text was shown.
  void NoteProgress(std::string_view path) {
    progressPath_ = path;
    progressNoted_ = true;
  }
  void ShowProgress();
  // Shows the noted progress text, then dispatches the waiting messages.
  void DispatchMessages();

  SearchControls c_;
  unsigned jobs_ = DefaultSearchJobs();
  const Clock* clock_ = &MachineClock::Instance();
  ReadAheadPolicy readAheadPolicy_;
  ReadAheadStats readAheadStats_;
  // Those moments so far; the read-ahead's threads read it before they reach a file.
  std::atomic<std::uint64_t> changes_{0};
  bool writtenFile_ = false;
  std::uint64_t writtenDevice_ = 0;
  std::uint64_t writtenInode_ = 0;
  std::string_view progressPath_;
  bool progressNoted_ = false;
  std::string progressText_;
};

// The text of a file's entry: date, time, size, tabs and the path, in capitals, each control
// byte of the path (below 0x20 but the tab, and 0x7F) written as "?".
std::string FormatEntry(const FindRecord& record, std::string_view path);
// The same, written into `out` (its capacity is reused).
void FormatEntryInto(const FindRecord& record, std::string_view path, std::string& out);

}  // namespace trovix
