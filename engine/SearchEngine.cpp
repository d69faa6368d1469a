// The Search and Stop commands, the timer, the directory walk and the list entries.
#include "engine/SearchEngine.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "ReadAhead.h"
#include "WalkOrder.h"
#include "platform/dos/AsciiCase.h"

namespace trovix {
namespace {

constexpr std::string_view kSearchingPrefix = "Searching: ";
// Writes `value` (below 100) as two digits.
char* TwoDigits(char* at, unsigned value) {
  at[0] = char('0' + value / 10);
  at[1] = char('0' + value % 10);
  return at + 2;
}

void AppendNumber(std::string& out, std::uint64_t value) {
  char digits[24];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value);
  (void)ec;
  out.append(digits, end);
}

}  // namespace

void FormatEntryInto(const FindRecord& record, std::string_view path, std::string& out) {
  // Everything before the path fits in 64 bytes: 8 for the date's figures but the year's,
  // 3 for the year, 12 for the time and its gaps, 20 for the size, 2 for the tabs.
  char head[64];
  char* at = TwoDigits(head, (record.date >> 5) & 0x0F);
  *at++ = '/';
  at = TwoDigits(at, record.date & 0x1F);
  *at++ = '/';
  at = std::to_chars(at, head + sizeof head, (record.date >> 9) + 80u).ptr;
  *at++ = ' ';
  *at++ = ' ';
  at = TwoDigits(at, record.time >> 11);
  *at++ = ':';
  at = TwoDigits(at, (record.time >> 5) & 0x3F);
  *at++ = ':';
  at = TwoDigits(at, (record.time & 0x1F) * 2u);
  *at++ = ' ';
  *at++ = ' ';
  char* const sizeStart = at;
  at = std::to_chars(at, head + sizeof head, record.size).ptr;
  *at++ = '\t';
  if (at - sizeStart <= 7) *at++ = '\t';
  const auto headLength = std::size_t(at - head);
  out.resize(headLength + path.size());
  char* const text = out.data();
  std::memcpy(text, head, headLength);
  // Only the path can hold small letters. A control byte of a name would split the entry's
  // line in a list file or reach a terminal as a command, so it shows as "?"; the path
  // store keeps the name exact for the actions.
  char* to = text + headLength;
  for (const char c : path) {
    const auto byte = static_cast<unsigned char>(c);
    *to++ = (byte < 0x20 && byte != '\t') || byte == 0x7F ? '?' : UpperAscii(c);
  }
}

std::string FormatEntry(const FindRecord& record, std::string_view path) {
  std::string out;
  FormatEntryInto(record, path, out);
  return out;
}

// One run of SearchDirectory: the steps of the walk order in each directory, counting the
// files that meet the search.
class SearchEngine::Walk {
 public:
  Walk(SearchEngine& engine, std::string_view searchPath)
      : e_(engine), policy_(engine.readAheadPolicy_), order_(engine.c_.fileSystem, *this) {
    const auto slash = searchPath.rfind('\\');
    const std::size_t dirLength = slash == std::string_view::npos ? 0 : slash + 1;
    directory_.assign(searchPath.substr(0, dirLength));
    pattern_.assign(searchPath.substr(dirLength));
  }

  ~Walk() { DropReadAhead(); }

  std::uint64_t Run() {
    StartReadAhead();
    order_.Run(directory_);
    return count_;
  }

  // The steps of the walk order.
  void FilesPass(std::string& path, FindRecord& record) {
    const std::size_t dirLength = path.size();
    const std::uint8_t mask = e_.Pattern || readAhead_ ? kFilesMask | kDetailsLater : kFilesMask;
    // The directory's listing made ahead saves reading it again, when it is still true.
    if (readAhead_) {
      TakenListing taken;
      Guarded([&] { taken = readAhead_->Listing(path); });
      // Stopped while it waited for a worker held in a request: the directory is left alone.
      if (waitGaveUp_) return;
      if (taken.listing && taken.directory) {
        // Read lately enough, and since the program last changed files itself, the listing
        // and the directory it was read from are taken as they were.
        source_->OfferTrustedListing(
            std::move(taken.listing), std::move(taken.directory),
            TrustSince(taken.changes, taken.made, taken.byWalk, taken.near));
      } else if (taken.listing) {
        source_->OfferListing(std::move(taken.listing));
      }
    }
    path += pattern_;
    const bool found = e_.c_.fileSystem.FindFirst(path, mask, record);
    path.resize(dirLength);
    if (readAhead_) Guarded([&] { readAhead_->ListedByWalk(path, record); });
    if (found) {
      do {
        file_.assign(path, 0, dirLength);
        file_ += record.name;
        bool matches = true;
        bool detailsKnown = false;
        if (!e_.Pattern && readAhead_) {
          // Otherwise the entry is looked at now, where a find-next would have looked at it;
          // one that shows no file any more is passed over as that find-next would have.
          detailsKnown = TakeReadAhead(record, matches);
          if (waitGaveUp_) break;
          if (!detailsKnown && !e_.c_.fileSystem.CompleteRecord(record)) continue;
          detailsKnown = true;
        }
        e_.NoteProgress(file_);
        const auto index = static_cast<std::uint32_t>(e_.c_.pathStore.Count());
        if (e_.Pattern) {
          detailsKnown = readAhead_ && TakeReadAhead(record, matches);
          if (waitGaveUp_) break;
          // Otherwise the file is opened as the entry the record holds; its details come
          // with it.
          if (!detailsKnown) {
            matches = e_.ScanInput(e_.c_.fileSystem.OpenFound(record), file_, index);
          }
        }
        if (matches) {
          ++count_;
          if (!e_.ListFull) {
            if (!detailsKnown) e_.c_.fileSystem.CompleteRecord(record);
            FormatEntryInto(record, file_, entry_);
            // The store's count, read now, is the index the path takes right below; it
            // differs from `index` only when Clear list emptied the store during the scan.
            e_.AddEntry(entry_, static_cast<std::uint32_t>(e_.c_.pathStore.Count()));
            e_.c_.pathStore.Add(file_);
          }
        }
        e_.PumpMessages();
      } while (e_.c_.fileSystem.FindNext(record) && e_.SearchState == SearchStateValue::Searching);
    }
    if (readAhead_) Guarded([&] { readAhead_->FilesDone(); });
  }
  bool SubdirectoryPass() const { return e_.SearchSubdirs != 0; }
  void SubdirectoryPassBegun(std::string_view directory) {
    e_.NoteProgress(directory.substr(0, directory.empty() ? 0 : directory.size() - 1));
  }
  void Enter(std::string_view name) {
    if (readAhead_) Guarded([&] { readAhead_->Enter(name); });
  }
  void Leave() {
    if (readAhead_) Guarded([&] { readAhead_->Leave(); });
  }
  void EntryDone() { e_.PumpMessages(); }
  bool GoOn() const { return e_.SearchState == SearchStateValue::Searching; }

 private:
  // A search on more than one thread reads ahead, when the file system can and the plan finds
  // room for a worker. Too few descriptors, or no thread to be had, and the walk does it all,
  // as on one job.
  void StartReadAhead() {
    if (e_.jobs_ <= 1) return;
    source_ = dynamic_cast<ReadAheadSource*>(&e_.c_.fileSystem);
    if (source_ == nullptr) return;
    const ReadAheadMode mode{e_.Pattern != nullptr, source_->RoundTrips(directory_)};
    const std::size_t spare = source_->DescriptorsToSpare();
    const std::size_t workers =
        ReadAheadPlan::Workers(policy_, mode, e_.jobs_, spare, source_->AddressSpaceToSpare());
    if (workers == 0) return;
    scanSettings_ = e_.CurrentScanSettings();
    try {
      readAhead_ = std::make_unique<ReadAhead>(
          *source_, directory_, pattern_, e_.SearchSubdirs != 0, scanSettings_,
          ReadAheadPlan(policy_, mode, workers, spare), e_.changes_, *e_.clock_);
      readAhead_->SetKeepAlive([this] { return KeepAlive(); });
    } catch (const std::exception&) {
      readAhead_.reset();
    }
  }

  // The walk's pump while the read-ahead keeps it waiting, in the middle of a step: the
  // messages go through, the progress text stays what the last step showed (the one noted
  // may be a view of a buffer rewritten since, and one job would show none here). A worker
  // held in a request that does not return keeps neither Stop nor Ctrl+C from the walk: a
  // search that is over gives the wait up, leaving the file or directory alone rather than
  // asking for it again.
  bool KeepAlive() {
    if (e_.c_.pump.Waiting()) e_.c_.pump.DispatchWaitingMidStep();
    waitGaveUp_ = !GoOn();
    return !waitGaveUp_;
  }

  // Runs a step of the read-ahead on the walk's thread; when memory or a resource runs out
  // there, the read-ahead goes and the walk carries on alone.
  template <class Step>
  void Guarded(Step&& step) {
    try {
      step();
    } catch (const std::exception&) {
      DropReadAhead();
    }
  }

  void DropReadAhead() {
    if (!readAhead_) return;
    readAhead_->Finish();
    NoteCounts();
    readAhead_.reset();
  }

  void NoteCounts() {
    const ReadAheadCounts counts = readAhead_->Counts();
    ReadAheadStats& stats = e_.readAheadStats_;
    stats.peakBytes = std::max(stats.peakBytes, counts.peakBytes);
    stats.directoriesListed += counts.directoriesListed;
    stats.directoriesTaken += counts.directoriesTaken;
    stats.refreshed += counts.refreshed;
  }

  // Uses the result read ahead for the file file_ names, when there is one made under the
  // settings in force and the entry still shows the file that was read; answers whether it
  // did, with `matches` and the record's details set.
  bool TakeReadAhead(FindRecord& record, bool& matches) {
    const ScanSettings now = e_.CurrentScanSettings();
    const ReadAheadResult* result = nullptr;
    Guarded([&] {
      if (!(now == scanSettings_)) {
        scanSettings_ = now;
        readAhead_->Retune(now);
      }
      result = readAhead_->Take(record.name);
    });
    if (!result || !(result->settings == now) || !StillShown(record, *result)) return false;
    record.attributes = result->details.attributes;
    record.time = result->details.time;
    record.date = result->details.date;
    record.size = result->details.size;
    ++e_.readAheadStats_.used;
    matches = !e_.Pattern || e_.ReplayScan(*result, record);
    return true;
  }

  // How long what was read ahead after the program's `changes`-th change of files, at `made`,
  // holds as it was read: the one rule for listings and results alike. The clock's lag is
  // taken off, so that nothing older than the freshness is taken as read.
  ListingTrust TrustSince(std::uint64_t changes, std::chrono::steady_clock::time_point made,
                          bool byWalk, bool near = false) const {
    return ListingTrust{e_.clock_,
                        &e_.changes_,
                        changes,
                        made + policy_.freshFor - e_.clock_->Lag(),
                        e_.writtenFile_,
                        e_.writtenDevice_,
                        e_.writtenInode_,
                        byWalk,
                        near};
  }

  // Whether the entry `record` holds still shows the file `result` was made of. A plain file
  // of the very directory the walk lists, read under a trust that still covers it
  // (ListingTrust::Covers), is taken as read; any other is looked at now, as the step would
  // open it.
  bool StillShown(const FindRecord& record, const ReadAheadResult& result) {
    const ListingTrust trust = TrustSince(result.changes, result.made, false);
    if (trust.Covers(result.stamp.device, result.stamp.inode) &&
        source_->InStampedDirectory(record, result.stamp)) {
      ++e_.readAheadStats_.unchecked;
      return true;
    }
    FileStamp stamp;
    return source_->StampFound(record, stamp) && stamp == result.stamp;
  }

  SearchEngine& e_;
  const ReadAheadPolicy policy_;
  ReadAheadSource* source_ = nullptr;
  std::unique_ptr<ReadAhead> readAhead_;
  bool waitGaveUp_ = false;    // the search ended while the walk waited for a worker
  ScanSettings scanSettings_;  // the settings the read-ahead scans under
  std::string directory_;      // the starting directory part, ending in a backslash
  std::string pattern_;
  std::string file_;
  std::string entry_;
  std::uint64_t count_ = 0;
  // Its path buffer holds what the progress text views until the walk is gone.
  WalkOrder<Walk> order_;
};

unsigned DefaultSearchJobs() {
  const unsigned cores = std::thread::hardware_concurrency();
  return cores < 1 ? 1 : cores > kMaxSearchJobs ? kMaxSearchJobs : cores;
}

ScanSettings SearchEngine::CurrentScanSettings() const {
  // A search of names reads no file: no option bears on what is read ahead for it.
  if (!Pattern) return ScanSettings{};
  return ScanSettings{Pattern.get(), IgnoreCase != 0, DisplayFoundText != 0 && ListFull == 0};
}

bool SearchEngine::ReplayScan(const ReadAheadResult& result, FindRecord& record) {
  const ScanRecording& scan = result.scan;
  std::size_t lineStart = 0;
  bool found = false;
  const std::size_t pumps = scan.Pumps();
  for (std::size_t i = 0; i <= pumps; ++i) {
    if (!(CurrentScanSettings() == result.settings)) {
      ++readAheadStats_.resumed;
      return ResumeScan(c_.fileSystem.OpenFound(record), result.settings, i, found);
    }
    if (i == pumps) break;
    const std::size_t lineEnd = i < scan.quietPumps ? 0 : scan.pumps[i - scan.quietPumps];
    if (lineEnd != lineStart) {  // every entry's text is "--->" and more
      found = true;
      AddEntry(std::string_view(scan.lines).substr(lineStart, lineEnd - lineStart),
               static_cast<std::uint32_t>(c_.pathStore.Count()));
      lineStart = lineEnd;
    }
    PumpMessages();
    if (SearchState != SearchStateValue::Searching) return found;
  }
  return scan.found;
}

SearchEngine::SearchEngine(SearchControls controls) : c_(controls) {}
// How long the engine, as it goes, waits for read-ahead workers left behind in requests that
// did not return: they still read its count of changes and the file system, which is freed
// after it. A program that will not wait exits without freeing either.
constexpr std::chrono::seconds kLeftBehindWait{1};

SearchEngine::~SearchEngine() {
  ThreadsLeftBehindEnded(kLeftBehindWait);
}

bool SearchEngine::ThreadsLeftBehindEnded(std::chrono::milliseconds within) {
  return ReadAhead::LeftBehindEnded(within);
}

std::uint64_t SearchEngine::SearchDirectory(std::string_view searchPath) {
  Walk walk(*this, searchPath);
  const std::uint64_t count = walk.Run();
  // The text the walk ends with is the one it leaves; shown while the walk's buffers live.
  ShowProgress();
  return count;
}

void SearchEngine::ShowProgress() {
  if (!progressNoted_) return;
  progressNoted_ = false;
  progressText_.assign(kSearchingPrefix);
  AppendUpper(progressText_, progressPath_);
  c_.statusBar.SetMessageText(progressText_);
}

void SearchEngine::DispatchMessages() {
  ShowProgress();
  c_.pump.DispatchWaiting();
}

SearchOutcome SearchEngine::CmSearch() {
  if (SearchState != SearchStateValue::Idle) return SearchOutcome::Ignored;
  readAheadStats_ = {};
  SearchState = SearchStateValue::Searching;
  c_.statusBar.SetStatusText("Working");
  c_.resultList.Enable(false);

  if (c_.fileSpec.LineLength() == 0) c_.fileSpec.SetText(kAllFiles);
  if (c_.fileSpec.Find(":") != -1) {
    c_.window.MessageBox("A drive specification cannot be included in the file name",
                         "Filename Error", MbIconStop);
    SearchState = SearchStateValue::Aborted;
  }
  const std::vector<int> selected = c_.drives.GetSelIndexes(kMaxSearchDrives);
  if (selected.empty()) {
    c_.window.MessageBox("A search drive must be selected from the drives list box",
                         "Drives List Error", MbIconStop);
    SearchState = SearchStateValue::Aborted;
  }

  ClearFilesList(ClearOnSearch != 0);

  const std::string fileSpec = c_.fileSpec.GetLine(kFileSpecBufferSize);
  const std::string searchText = c_.searchText.GetLine(kSearchTextBufferSize);
  LastFileSpec = fileSpec;
  LastSearchText = searchText;

  if (!searchText.empty()) {
    std::string text = searchText;
    if (IgnoreCase) LowerInPlace(text);
    Pattern = std::make_unique<TRegexp>(text.c_str());
    const RegexpStatus status = Pattern->TakeStatus();
    if (status != RegexpOk) {
      c_.window.MessageBox(
          status == RegexpIllegal ? "Expression is illegal" : "Expression is too long",
          "Regular Expression Error", MbIconExclamation);
      SearchState = SearchStateValue::Aborted;
    }
  }

  ElapsedSeconds = 0;
  c_.window.StartTimer(kSearchTimerId, kSearchTimerPeriodMs);

  std::uint64_t total = 0;
  std::optional<std::string> currentDirectory;
  std::string searchPath;
  for (int index : selected) {
    if (SearchState != SearchStateValue::Searching) break;
    const std::string item = c_.drives.GetString(index);
    searchPath.clear();
    searchPath += item.size() > 2 ? item[2] : '?';
    searchPath += ':';
    if (!fileSpec.empty() && fileSpec[0] == '.') {
      // The same current directory serves every drive; without one there is no path to
      // search, so the search is abandoned rather than guessed.
      if (!currentDirectory) {
        currentDirectory = c_.fileSystem.CurrentDirectory(kCurrentDirectoryBufferSize);
        if (!currentDirectory || currentDirectory->size() < 2) {
          c_.window.MessageBox("The current directory could not be determined", "Filename Error",
                               MbIconStop);
          SearchState = SearchStateValue::Aborted;
          break;
        }
      }
      searchPath.append(*currentDirectory, 2);
      searchPath.append(fileSpec, 1);
    } else if (!fileSpec.empty() && fileSpec[0] == '\\') {
      searchPath += fileSpec;
    } else {
      searchPath += '\\';
      searchPath += fileSpec;
    }
    total += SearchDirectory(searchPath);
  }

  c_.window.StopTimer(kSearchTimerId);
  const std::int64_t minutes = ElapsedSeconds / 60;
  const std::int64_t seconds = ElapsedSeconds % 60;

  const SearchOutcome outcome = SearchState == SearchStateValue::Stopped ? SearchOutcome::Stopped
                                : SearchState == SearchStateValue::Aborted
                                    ? SearchOutcome::Aborted
                                    : SearchOutcome::Complete;
  std::string summary = outcome == SearchOutcome::Stopped   ? "Search stopped..."
                        : outcome == SearchOutcome::Aborted ? "Search aborted..."
                                                            : "Search complete...";
  AppendNumber(summary, total);
  if (PriorFound != 0) summary += " additional";
  summary += " file(s) found in ";
  if (minutes != 0) {
    AppendNumber(summary, std::uint64_t(minutes));
    summary += " minute(s), ";
  }
  AppendNumber(summary, std::uint64_t(seconds));
  summary += " second(s)";
  c_.statusBar.SetMessageText(summary);

  PriorFound += static_cast<std::int64_t>(total);
  Pattern.reset();
  SearchState = SearchStateValue::Idle;
  c_.statusBar.SetStatusText("Ready");
  c_.resultList.Enable(true);

  if (ListFull) {
    c_.window.MessageBox(
        "The files list box was filled to capacity.  Not all scanned files were listed",
        "Files List Notice", MbIconExclamation);
  }
  return outcome;
}

void SearchEngine::CmStop() {
  if (SearchState == SearchStateValue::Searching) SearchState = SearchStateValue::Stopped;
}

void SearchEngine::EvTimer(unsigned /*timerId*/) {
  ++ElapsedSeconds;
  c_.statusBar.SetStatusText(c_.statusBar.StatusText().empty() ? "Working" : "");
}

void SearchEngine::ClearFilesList(bool fullClear) {
  c_.resultList.ClearSelection();
  if (!fullClear) return;
  c_.pathStore.Flush();
  c_.resultList.ClearList();
  progressNoted_ = false;  // the empty text replaces a progress text not shown yet
  c_.statusBar.SetMessageText("");
  PriorFound = 0;
  ListFull = 0;
  c_.resultList.SetHorizontalExtent(0);
}

void SearchEngine::AddEntry(std::string_view text, std::uint32_t index) {
  const int added = c_.resultList.AddString(text);
  if (added < 0) {
    ListFull = 1;
    return;
  }
  c_.resultList.SetItemData(added, index);
  const std::int64_t width = static_cast<std::int64_t>(text.size()) * kCharacterWidth;
  if (c_.resultList.GetHorizontalExtent() < width) c_.resultList.SetHorizontalExtent(width);
}

}  // namespace trovix
