// Reading ahead of a content search on other threads: one thread lists the directories the
// walk comes to next, in the walk's own order, and scanner threads open and scan the files
// found there, each writing down what the scan would show. The walk takes every step itself
// and uses such a result only when it was made under the settings in force at that step.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/FileSystem.h"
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
// followed by a pump.
struct ScanRecording {
  std::string lines;                 // the entries' texts, one after another
  std::vector<std::uint32_t> pumps;  // for each pump, where the texts before it end in `lines`
  bool found = false;                // some line matched

  std::size_t Bytes() const { return lines.capacity() + pumps.capacity() * sizeof(pumps[0]); }
};

// Scans `file` under `settings`, writing down what the scan shows. False when it was given up:
// `cancel` was set, or the recording would grow beyond `maxBytes`.
bool RecordScan(InputFile& file, const ScanSettings& settings, ScanRecording& out,
                const std::atomic<bool>& cancel, std::size_t maxBytes);

// What a scanner made of one file.
struct ReadAheadResult {
  ScanSettings settings;
  FindRecord details;  // attributes, time, date and size, from the open file
  FileStamp stamp;
  ScanRecording scan;
};

// How far a read-ahead may run before the walk: files listed and not yet taken, bytes of
// results kept, and files waiting for a scanner (each holds its directory open).
struct ReadAheadLimits {
  std::size_t files = 4096;
  std::size_t bytes = 32u << 20;
  std::size_t queued = 256;
};

class ReadAhead {
 public:
  // Starts reading ahead of a walk of `directory` (drive, colon, directory part ending in a
  // backslash) for files named by `pattern`, below it too with `subdirectories`, through
  // `reader`, a file system of its own; `scanners` threads scan.
  ReadAhead(std::unique_ptr<FileSystem> reader, std::string directory, std::string pattern,
            bool subdirectories, const ScanSettings& settings, unsigned scanners,
            ReadAheadLimits limits = {});
  // Stops every thread at once and waits for them; frees what was read ahead.
  ~ReadAhead();
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  // The result for the file at `path`, the walk's next step and the `number`-th file of its
  // files passes (from 0), when it is ready. Files listed before it are passed over and
  // dropped; so is this one when its result is not ready.
  std::unique_ptr<ReadAheadResult> Take(std::string_view path, std::uint64_t number);
  // Files not yet scanned are scanned under `settings` from now on.
  void Retune(const ScanSettings& settings);
  // The most bytes of results held at once.
  std::size_t PeakBytes() const;

 private:
  struct Slot;
  void ListAll();
  bool Offer(std::vector<std::shared_ptr<Slot>>& slots);
  void ScanAll();
  void DropFront(std::vector<std::shared_ptr<Slot>>& freed);
  void Release(Slot& slot);
  void Refill(std::string_view path, std::uint64_t expected);
  bool HasRoom() const;
  bool HasRoomToWake() const;

  std::unique_ptr<FileSystem> reader_;  // used by the listing thread only
  const std::string directory_;
  const std::string pattern_;
  const bool subdirectories_;
  const ReadAheadLimits limits_;

  // The window, the queue and the waits are guarded by the mutex; a slot's state and the
  // bytes of results are atomic, so that a scanner hands in its result without the mutex.
  // The stop is set under the mutex, for the waits, and atomic, so that the listing thread
  // looks at it between directories without contending with the scanners for the mutex.
  mutable std::mutex mutex_;
  std::condition_variable listerWakes_;
  std::condition_variable scannersWake_;
  std::atomic<bool> stop_{false};
  bool listerWaits_ = false;
  unsigned scannersWaiting_ = 0;
  ScanSettings settings_;
  std::deque<std::shared_ptr<Slot>> window_;  // listed and not taken, in walk order
  std::unordered_map<std::string_view, Slot*> byPath_;
  std::deque<std::shared_ptr<Slot>> queue_;  // waiting for a scanner
  // The walk's own: the window's first slots, taken out of it in bulk, and how its numbers
  // stand to the listing's. Only the walk's thread touches them.
  std::deque<std::shared_ptr<Slot>> mine_;
  std::uint64_t offset_ = 0;                  // a listed file's number less the walk's, modulo 2^64
  std::atomic<std::uint64_t> walkNumber_{0};  // files before it are behind the walk
  std::atomic<std::int64_t> bytes_{0};
  std::atomic<std::int64_t> peakBytes_{0};
  std::vector<std::thread> threads_;
};

}  // namespace trovix
