// Reading ahead of a search on other threads: one thread lists the directories the walk comes
// to next, in the walk's own order, and scanner threads open and scan the files found there,
// each writing down what the scan would show (for a search of names, they look up the files'
// details). The walk takes every step itself and uses such a result only when it was made
// under the settings in force at that step.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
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

// What a scanner made of one file, and when: the count of the search's moments of acting
// (see ReadAhead) and the clock, both read before the file was opened.
struct ReadAheadResult {
  ScanSettings settings;
  FindRecord details;  // attributes, time, date and size, from the open file
  FileStamp stamp;
  ScanRecording scan;
  std::uint64_t actings = 0;
  std::chrono::steady_clock::time_point made;
};

// How old a result may be and still be taken without looking at its file again.
inline constexpr std::chrono::milliseconds kFreshFor{100};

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
  // backslash) for files named by `pattern`, below it too with `subdirectories`. One thread
  // puts the files in the walk's order through the first of `readers`, file systems of their
  // own (at least one); each further reader serves a thread that lists directories ahead of
  // it. `scanners` threads scan.
  ReadAhead(std::vector<std::unique_ptr<FileSystem>> readers, std::string directory,
            std::string pattern, bool subdirectories, const ScanSettings& settings,
            unsigned scanners, const std::atomic<std::uint64_t>& actings,
            ReadAheadLimits limits = {});
  // Stops every thread at once and waits for them; frees what was read ahead.
  ~ReadAhead();
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  // The result for the file at `path`, the walk's next step and the `number`-th file of its
  // files passes (from 0), when it is ready; it stays valid until the next call. Files listed
  // before it are passed over and dropped; so is this one when its result is not ready.
  const ReadAheadResult* Take(std::string_view path, std::uint64_t number);
  // The listing of `directory` (as given to a find-first: drive, colon, directory part ending
  // in a backslash) that a listing thread made, when there is one, the walk's next directory;
  // those made for directories before it are dropped.
  std::shared_ptr<const SharedListing> ListingFor(std::string_view directory);
  // Files not yet scanned are scanned under `settings` from now on.
  void Retune(const ScanSettings& settings);
  // The most bytes of results held at once.
  std::size_t PeakBytes() const;

 private:
  struct Slot;
  using SlotList = std::vector<std::shared_ptr<Slot>>;

  // Slots first in, first out, in one block that grows only when full: slots pass through
  // without anything allocated or freed, which on the walk's thread would contend for the
  // listing thread's allocator.
  class SlotQueue {
   public:
    bool Empty() const { return size_ == 0; }
    std::size_t Size() const { return size_; }
    std::shared_ptr<Slot>& Front() { return cells_[head_]; }
    std::shared_ptr<Slot>& operator[](std::size_t i) { return cells_[(head_ + i) & mask_]; }
    void Reserve(std::size_t capacity);
    void PushBack(std::shared_ptr<Slot> slot);
    std::shared_ptr<Slot> PopFront();
    void Clear();

   private:
    std::vector<std::shared_ptr<Slot>> cells_;
    std::size_t head_ = 0;
    std::size_t size_ = 0;
    std::size_t mask_ = 0;
  };

  // The queue between the listing thread and the scanners: a bounded ring that one thread
  // fills and many empty without a lock, so that scanners looking for work never hold up the
  // listing thread.
  class SlotRing {
   public:
    explicit SlotRing(std::size_t capacity);
    std::size_t Capacity() const { return cells_.size(); }
    // Rough count of the slots in the ring.
    std::size_t Size() const;
    bool Push(std::shared_ptr<Slot>& slot);  // the listing thread only; false when full
    std::shared_ptr<Slot> Pop();             // nothing when empty
    void Clear();

   private:
    struct alignas(64) Cell {
      std::atomic<std::size_t> sequence{0};
      std::shared_ptr<Slot> slot;
    };
    std::vector<Cell> cells_;
    std::size_t mask_;
    alignas(64) std::atomic<std::size_t> head_{0};
    alignas(64) std::atomic<std::size_t> tail_{0};
  };

  struct DirTask;
  using TaskPointer = std::shared_ptr<DirTask>;

  template <class Each>
  std::shared_ptr<const SharedListing> ListFiles(FileSystem& reader, const std::string& directory,
                                                 FindRecord& record, bool publish, Each&& each);
  void PublishListing(const std::string& directory, std::shared_ptr<const SharedListing> listing);
  void ListAll();
  bool Enter(DirTask& task, SlotList& batch, std::uint64_t& listed);
  void ListChildren(FileSystem& reader, DirTask& task, FindRecord& record);
  void Publish(DirTask& task);
  void HelpList(FileSystem& reader);
  bool Offer(SlotList& slots);
  bool Enqueue(SlotList& slots);
  void WakeScanner(bool surely);
  void StartThreads();
  void Shutdown();
  void AskForScanner();
  void Bury(SlotList& dead);
  void ReapRest();
  // What a scanning thread keeps from one file to the next.
  struct ScanContext {
    ScanSettings settings;
    unsigned version = 0;
    std::size_t maxBytes = 0;
  };
  ScanContext NewScanContext();
  void ScanAll();
  void Scan(Slot& slot, ScanContext& context);
  void Release(Slot& slot);
  void Discard(std::shared_ptr<Slot> slot);
  bool Refill(std::string_view path, std::uint64_t expected, bool search);
  bool HasRoom() const;
  bool HasRoomToWake() const;

  std::vector<std::unique_ptr<FileSystem>> readers_;  // one for each listing thread
  const std::string directory_;
  const std::string pattern_;
  const bool subdirectories_;
  const ReadAheadLimits limits_;
  // The walk's count of the moments at which this program may have changed anything: a
  // dispatch of messages, a message box. Every result notes it.
  const std::atomic<std::uint64_t>& actings_;

  // The window and the listing thread's waits are guarded by the mutex, which only the walk
  // and the listing thread take in the run of things; a slot's state and the bytes of
  // results are atomic, so that a scanner hands in its result without it. The stop is set
  // under the mutex, and the sleeping threads' mutexes are taken after it, for the waits; it
  // is atomic, so that every thread looks at it between steps without a lock.
  mutable std::mutex mutex_;
  std::condition_variable listerWakes_;
  std::atomic<bool> stop_{false};
  bool listerWaits_ = false;
  std::atomic<bool> listerWaitsForQueue_{false};
  ScanSettings settings_;                     // guarded by the mutex
  std::atomic<unsigned> settingsVersion_{0};  // raised with every change of them
  // Scanners with nothing to do sleep on their own mutex.
  std::mutex sleepMutex_;
  std::condition_variable scannersWake_;
  std::atomic<unsigned> sleepers_{0};
  // Directories found and not yet listed, for the helping listing threads, latest found last,
  // so that they list in about the walk's order; and how far they are ahead: directories
  // listed that the walk's order has not reached yet, and the files those hold.
  std::mutex pendingMutex_;
  std::condition_variable helpersWake_;
  std::vector<TaskPointer> pending_;
  std::atomic<std::size_t> pendingCount_{0};
  std::atomic<std::size_t> aheadTasks_{0};
  std::atomic<std::size_t> aheadFiles_{0};
  unsigned helpersWaiting_ = 0;
  bool orderDone_ = false;
  SlotQueue window_;  // listed and not taken, in walk order
  SlotRing queue_;    // waiting for a scanner
  // Listings for the walk, in its order of directories: each directory's path and listing,
  // the first `listingsTaken_` taken or passed by the walk already, and how many names those
  // not taken hold together. Guarded by a mutex of their own, which the walk takes at every
  // directory.
  std::mutex listingsMutex_;
  std::vector<std::pair<std::string, std::shared_ptr<const SharedListing>>> listings_;
  std::size_t listingsTaken_ = 0;
  std::size_t listingsNames_ = 0;
  // Slots the walk is done with, for the listing thread to let go of: the walk's thread frees
  // nothing that other threads made, which would contend for their allocator's locks.
  SlotList graveyard_;
  bool listingDone_ = false;
  // The walk's own: the window's first slots, taken out of it in bulk, the slot whose result
  // it uses now, the slots it is done with, and how its numbers stand to the listing's. Only
  // the walk's thread touches them.
  SlotQueue mine_;
  std::shared_ptr<Slot> held_;
  SlotList dead_;
  std::uint64_t offset_ = 0;                  // a listed file's number less the walk's, modulo 2^64
  std::atomic<std::uint64_t> walkNumber_{0};  // files before it are behind the walk
  std::atomic<std::int64_t> bytes_{0};
  std::atomic<std::int64_t> peakBytes_{0};
  std::vector<std::thread> threads_;  // the listing threads first, then the scanners
  // The thread that starts the others, and its wake-ups: asked for one more scanner.
  std::thread starter_;
  std::mutex startMutex_;
  std::condition_variable startWakes_;
  bool moreScanners_ = false;
  std::atomic<bool> startedAll_{false};
};

}  // namespace trovix
