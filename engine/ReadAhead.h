// Reading a walk's directories ahead on other threads: workers take the directories the walk
// will come to next, in about its order and within a bounded window ahead of it, list each
// one once, and look up (a search of names) or open and scan (a content search) the files its
// files pass will deliver. The walk takes each directory's results in one step and still does
// every step itself, using a file's result only when it was made under the settings in force
// and the file is still the one read.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/ReadAheadPlan.h"
#include "platform/Clock.h"
#include "platform/FileSystem.h"
#include "platform/ReadAheadSource.h"
#include "regexp/TRegexp.h"

namespace trovix {

// What a file's scan depends on besides its bytes.
struct ScanSettings {
  const TRegexp* pattern = nullptr;
  bool fold = false;       // IgnoreCase
  bool listLines = false;  // DisplayFoundText, and the list not full
  bool operator==(const ScanSettings&) const = default;
};

// What a scan showed, in order: its found-line entries and its pumps. Every entry is
// followed by a pump. The pumps before the first entry are only counted, so that a scan that
// shows no line, as most do, holds nothing on the heap for the walk to fetch and free.
struct ScanRecording {
  std::string lines;                 // the entries' texts, one after another
  std::uint32_t quietPumps = 0;      // pumps before the first entry
  std::vector<std::uint32_t> pumps;  // for each pump after those, where the texts before it end
  bool found = false;                // some line matched

  std::size_t Pumps() const { return quietPumps + pumps.size(); }
  // The heap memory it holds: a text short enough stays inside the string itself.
  std::size_t Bytes() const {
    const std::size_t text = lines.capacity() > std::string().capacity() ? lines.capacity() : 0;
    return text + pumps.capacity() * sizeof(pumps[0]);
  }
};

// A scan's read buffer and matcher state, borrowed from those every thread shares and given
// back as it goes. A worker holds one over a whole chunk of files: borrowing one per file has
// every worker meet on the shelf's lock twice a file.
class ScanLease {
 public:
  struct State;
  ScanLease();
  ~ScanLease();
  ScanLease(const ScanLease&) = delete;
  ScanLease& operator=(const ScanLease&) = delete;

  State& operator*() const { return *state_; }

 private:
  std::unique_ptr<State> state_;
};

// Scans `file` under `settings` with `lease`'s state, writing down what the scan shows. False
// when it was given up: `cancel` was set, or the recording would grow beyond `maxBytes`.
bool RecordScan(InputFile& file, const ScanSettings& settings, ScanRecording& out,
                const std::atomic<bool>& cancel, std::size_t maxBytes, ScanLease& lease);

// What a worker made of one file, and when: the count of the search's moments at which the
// program changed files itself, and the clock, both read before the file was reached.
struct ReadAheadResult {
  ScanSettings settings;
  FindRecord details;  // attributes, time, date and size
  FileStamp stamp;
  ScanRecording scan;
  std::uint64_t changes = 0;
  std::chrono::steady_clock::time_point made;
};

// What the read-ahead did, for the walk's statistics.
struct ReadAheadCounts {
  std::uint64_t directoriesListed = 0;  // by the workers
  std::uint64_t directoriesTaken = 0;   // listings the walk took from the read-ahead
  std::uint64_t refreshed = 0;          // results looked at again as they aged, still true
  std::size_t peakBytes = 0;
};

// A directory's listing as the walk takes it from the read-ahead: the directory it was read
// from while the read-ahead still holds it open, and the count of the program's own changes
// and the clock, both read before it was read.
struct TakenListing {
  std::shared_ptr<const AheadListing> listing;
  std::shared_ptr<const AheadDirectory> directory;
  std::uint64_t changes = 0;
  std::chrono::steady_clock::time_point made;
  bool byWalk = false;  // listed by the walk itself, right now, as no worker had begun it
  bool near = false;    // read while the walk was near it (ReadAheadPlan::ReadNear)
};

class ReadAhead {
 public:
  // Starts the plan's workers reading ahead of a walk of `directory` (drive, colon, directory
  // part ending in a backslash) for files named by `pattern`, below it too with
  // `subdirectories`, as `plan` decides. A content search (`settings.pattern` set, and the
  // plan's mode) opens and scans the files, a search of names looks them up. `changes` is the
  // walk's count of moments at which the program changed files itself; every result notes
  // it, and the time by `clock`. Throws when no thread can be started or memory runs out;
  // later failures inside it leave the walk to do the rest alone.
  ReadAhead(ReadAheadSource& source, std::string_view directory, std::string pattern,
            bool subdirectories, const ScanSettings& settings, const ReadAheadPlan& plan,
            const std::atomic<std::uint64_t>& changes, const Clock& clock);
  // Stops every thread at once and waits a little for them (Finish); frees what was read
  // ahead, or leaves it to the last worker left behind.
  ~ReadAhead();
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  // The walk's side, all on its thread, following its walk order. The walk enters the
  // subdirectory `name` of the directory it is in (the starting directory is entered by the
  // constructor), and leaves the directory it is in.
  void Enter(std::string_view name);
  void Leave();
  // The listing of the directory the walk is in, `path` (drive, colon, directory part), made
  // ahead or now: waits for a worker listing it, lists it here when no worker has begun. The
  // files of its files pass are then taken with Take in their order. Nothing when it could
  // not be listed ahead.
  TakenListing Listing(std::string_view path);
  // After the walk's files-pass find-first of the directory it is in, `path`, which filled
  // `record`: for a directory Listing gave nothing for, what lies below is read ahead from
  // the listing the walk read itself.
  void ListedByWalk(std::string_view path, const FindRecord& record);
  // The result for the file `name` of the directory's files pass, when one is ready; it stays
  // valid until the next call. A file not ready yet is left to the walk: no worker starts it
  // any more, and one scanning it gives up.
  const ReadAheadResult* Take(std::string_view name);
  // The walk's files pass of the directory it is in is over: what is left of its files goes.
  void FilesDone();
  // Called on the walk's thread while it waits on a worker or works through a directory's
  // files in Listing and Take, at least every policy's walkPumpEvery: the walk lets its
  // messages through there, and answers whether the search goes on. False gives the wait up:
  // the listing or the result is then not there, and the walk must not look for it itself.
  // It must not call the read-ahead.
  void SetKeepAlive(std::function<bool()> keepAlive);
  // Files not yet reached are scanned under `settings` from now on.
  void Retune(const ScanSettings& settings);
  // Stops every thread and waits for them, so that the counts are final. A worker that does
  // not end within the policy's leaveBehindAfter is held in a request its drive does not
  // answer: it is left behind, holding what it shares with the walk, and ends on its own once
  // the request returns, calling on neither the source nor `changes` again.
  void Finish();
  ReadAheadCounts Counts() const;

  // Waits up to `within` for every worker left behind by any read-ahead of the process to
  // end; true when none is left. Whoever frees a source or a count of changes a read-ahead
  // used waits first.
  static bool LeftBehindEnded(std::chrono::milliseconds within);

 private:
  class State;
  std::shared_ptr<State> state_;
};

}  // namespace trovix
