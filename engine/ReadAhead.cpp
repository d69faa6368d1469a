// The listing thread and the scanner threads of a read-ahead, and the window of results
// between them and the walk. The window is guarded by a mutex that the walk and the listing
// thread hold only to move slots; files reach the scanners through a ring without a lock, and
// a scan's result is handed in through its slot's atomic state.
#include "ReadAhead.h"

#include <algorithm>
#include <chrono>
#include <system_error>
#include <utility>

namespace trovix {
namespace {

constexpr std::string_view kAllFiles = "*.*";
// Files are handed to the scanners a directory at a time, in batches of at most this many;
// the listing thread, once it waits for room, goes on when a few batches fit again.
constexpr std::size_t kBatch = 32;
// Slots the walk moves from the window to its own at a time, so that it takes the mutex once
// for as many files.
constexpr std::size_t kTaken = 64;
// How far into the window the walk looks for its file when the numbers are out of step.
constexpr std::size_t kSearched = 1024;
// Once the listing is done, the listing thread is woken to let go of slots this many at a time.
constexpr std::size_t kBuryAtOnce = 512;
// Scanners started at once; another is started whenever this many files wait for one.
constexpr std::size_t kFirstScanners = 6;
constexpr std::size_t kEarlyScanners = 3;  // of those, started before the helping listing threads
constexpr std::size_t kPileUp = 2 * kBatch;
// How long a scanner with nothing to do looks out for work before it sleeps.
constexpr std::chrono::microseconds kLookOut{200};
// How long the listing thread waiting for room in a full ring sleeps at most.
constexpr std::chrono::milliseconds kLookAgain{1};

// Tells the core that this thread is waiting in a loop.
inline void Pause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#else
  std::this_thread::yield();
#endif
}

}  // namespace

struct ReadAhead::Slot {
  enum State : unsigned char { Queued, Scanning, Ready, Failed, Dropped };
  std::string path;
  std::uint64_t number = 0;         // of the file in the walk's order
  std::unique_ptr<FoundFile> file;  // the scanner's alone once it took the slot
  std::atomic<unsigned char> state{Queued};
  std::atomic<bool> dropped{false};  // the walk has passed it: its scan is given up
  ReadAheadResult result;            // the scanner's until the state turns Ready
  std::int64_t bytes = 0;
};

// A ring of cells, each with a sequence number that tells whose turn it is: the producer's at
// position p when it reads p, a consumer's when it reads p + 1.
ReadAhead::SlotRing::SlotRing(std::size_t capacity) {
  std::size_t size = 1;
  while (size < capacity) size *= 2;
  cells_ = std::vector<Cell>(size);
  mask_ = size - 1;
  for (std::size_t i = 0; i < size; ++i) cells_[i].sequence.store(i, std::memory_order_relaxed);
}

std::size_t ReadAhead::SlotRing::Size() const {
  const std::size_t head = head_.load(std::memory_order_relaxed);
  const std::size_t tail = tail_.load(std::memory_order_relaxed);
  return tail > head ? tail - head : 0;
}

bool ReadAhead::SlotRing::Push(std::shared_ptr<Slot>& slot) {
  const std::size_t position = tail_.load(std::memory_order_relaxed);
  Cell& cell = cells_[position & mask_];
  if (cell.sequence.load(std::memory_order_acquire) != position) return false;
  cell.slot = std::move(slot);
  cell.sequence.store(position + 1, std::memory_order_release);
  tail_.store(position + 1, std::memory_order_relaxed);
  return true;
}

std::shared_ptr<ReadAhead::Slot> ReadAhead::SlotRing::Pop() {
  std::size_t position = head_.load(std::memory_order_relaxed);
  for (;;) {
    Cell& cell = cells_[position & mask_];
    const std::size_t sequence = cell.sequence.load(std::memory_order_acquire);
    const auto turn = static_cast<std::ptrdiff_t>(sequence - (position + 1));
    if (turn < 0) return nullptr;  // not filled yet: empty
    if (turn > 0) {
      position = head_.load(std::memory_order_relaxed);  // taken by another consumer
      continue;
    }
    if (head_.compare_exchange_weak(position, position + 1, std::memory_order_relaxed)) {
      std::shared_ptr<Slot> slot = std::move(cell.slot);
      cell.sequence.store(position + mask_ + 1, std::memory_order_release);
      return slot;
    }
  }
}

void ReadAhead::SlotRing::Clear() {
  while (Pop()) {
  }
}

void ReadAhead::SlotQueue::Reserve(std::size_t capacity) {
  std::size_t size = 64;
  while (size < capacity) size *= 2;
  if (size <= cells_.size()) return;
  std::vector<std::shared_ptr<Slot>> cells(size);
  for (std::size_t i = 0; i < size_; ++i) cells[i] = std::move((*this)[i]);
  cells_.swap(cells);
  head_ = 0;
  mask_ = size - 1;
}

void ReadAhead::SlotQueue::PushBack(std::shared_ptr<Slot> slot) {
  if (size_ == cells_.size()) Reserve(size_ + 1);
  cells_[(head_ + size_) & mask_] = std::move(slot);
  ++size_;
}

std::shared_ptr<ReadAhead::Slot> ReadAhead::SlotQueue::PopFront() {
  std::shared_ptr<Slot> slot = std::move(cells_[head_]);
  head_ = (head_ + 1) & mask_;
  --size_;
  return slot;
}

void ReadAhead::SlotQueue::Clear() {
  while (size_ > 0) PopFront();
}

ReadAhead::ReadAhead(std::vector<std::unique_ptr<FileSystem>> readers, std::string directory,
                     std::string pattern, bool subdirectories, const ScanSettings& settings,
                     unsigned scanners, const std::atomic<std::uint64_t>& actings,
                     ReadAheadLimits limits)
    : readers_(std::move(readers)),
      directory_(std::move(directory)),
      pattern_(std::move(pattern)),
      subdirectories_(subdirectories),
      limits_(limits),
      actings_(actings),
      settings_(settings),
      queue_(std::max<std::size_t>(limits.queued, kBatch)) {
  window_.Reserve(limits_.files);
  mine_.Reserve(kTaken);
  // Starting a thread costs the starter up to a millisecond on a virtual machine: the walk's
  // thread starts the one that puts the files in order and one that starts the rest.
  threads_.resize(readers_.size() + scanners);
  threads_[0] = std::thread([this] {
    ListAll();
    ReapRest();
  });
  try {
    starter_ = std::thread([this] { StartThreads(); });
  } catch (...) {
    Shutdown();
    throw;
  }
}

ReadAhead::~ReadAhead() {
  Shutdown();
}

void ReadAhead::Shutdown() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
    for (std::size_t i = 0; i < window_.Size(); ++i) {
      window_[i]->dropped.store(true, std::memory_order_relaxed);
    }
    for (std::size_t i = 0; i < mine_.Size(); ++i) {
      mine_[i]->dropped.store(true, std::memory_order_relaxed);
    }
  }
  // A thread about to sleep sees the stop first.
  { std::lock_guard lock(startMutex_); }
  startWakes_.notify_all();
  { std::lock_guard lock(sleepMutex_); }
  { std::lock_guard lock(pendingMutex_); }
  listerWakes_.notify_all();
  scannersWake_.notify_all();
  helpersWake_.notify_all();
  if (starter_.joinable()) starter_.join();  // then every thread it started is in threads_
  for (std::thread& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
  // The slots' found files go before the file system that made them.
  pending_.clear();
  queue_.Clear();
  window_.Clear();
  mine_.Clear();
  held_.reset();
  dead_.clear();
  graveyard_.clear();
}

void ReadAhead::Retune(const ScanSettings& settings) {
  std::lock_guard lock(mutex_);
  settings_ = settings;
  settingsVersion_.fetch_add(1, std::memory_order_release);
}

std::size_t ReadAhead::PeakBytes() const {
  return static_cast<std::size_t>(peakBytes_.load(std::memory_order_relaxed));
}

bool ReadAhead::HasRoom() const {
  return window_.Size() + 4 * kBatch <= limits_.files &&
         bytes_.load(std::memory_order_relaxed) < static_cast<std::int64_t>(limits_.bytes);
}

// Reason enough to wake the listing thread: a waking costs a system call on each side, so
// the thread sleeps until a good part of the window is free or, once the listing is done,
// until there are slots enough to let go of.
bool ReadAhead::HasRoomToWake() const {
  if (listingDone_) return graveyard_.size() >= kBuryAtOnce;
  return window_.Size() + limits_.files / 4 <= limits_.files &&
         bytes_.load(std::memory_order_relaxed) < static_cast<std::int64_t>(limits_.bytes) / 4 * 3;
}

// Lets go of a slot the walk has passed or taken; its scan, if still to come, is given up.
void ReadAhead::Release(Slot& slot) {
  slot.dropped.store(true, std::memory_order_relaxed);
  if (slot.state.exchange(Slot::Dropped, std::memory_order_acq_rel) == Slot::Ready) {
    bytes_.fetch_sub(slot.bytes, std::memory_order_relaxed);
  }
}

// Lets go of a slot the walk has passed, for the listing thread to free.
void ReadAhead::Discard(std::shared_ptr<Slot> slot) {
  Release(*slot);
  dead_.push_back(std::move(slot));
}

// Moves the window's next slots to the walk's own, after dropping those the walk has passed:
// those numbered before `expected` but the walk's file `path`; with `search`, all before
// `path` when it is among the window's next files, answering whether it was. The slots the
// walk is done with go to the graveyard.
bool ReadAhead::Refill(std::string_view path, std::uint64_t expected, bool search) {
  std::lock_guard lock(mutex_);
  bool found = false;
  if (search) {
    const std::size_t end = std::min(window_.Size(), kSearched);
    std::size_t at = 0;
    while (at < end && window_[at]->path != path) ++at;
    found = at < end;
    if (found) {
      while (!mine_.Empty()) Discard(mine_.PopFront());
      while (at-- > 0) Discard(window_.PopFront());
    }
  } else {
    while (!window_.Empty() && window_.Front()->number < expected &&
           window_.Front()->path != path) {
      Discard(window_.PopFront());
    }
  }
  if (!search || found) {
    for (std::size_t n = 0; n < kTaken && !window_.Empty(); ++n) mine_.PushBack(window_.PopFront());
  }
  if (graveyard_.empty()) {
    graveyard_.swap(dead_);
  } else {
    for (std::shared_ptr<Slot>& slot : dead_) graveyard_.push_back(std::move(slot));
    dead_.clear();
  }
  if (listerWaits_ && HasRoomToWake()) {
    listerWaits_ = false;
    listerWakes_.notify_one();
  }
  return found;
}

const ReadAheadResult* ReadAhead::Take(std::string_view path, std::uint64_t number) {
  if (held_) dead_.push_back(std::move(held_));
  // The files listed before this one in the order both walks share are behind the walk;
  // the listing thread, should it be behind too, skips them.
  const std::uint64_t expected = number + offset_;
  walkNumber_.store(expected, std::memory_order_relaxed);
  // As a rule the walk's file is the next slot, or there is no slot for it (a file not read
  // ahead) and the next one is numbered after it. Were files added or removed between the
  // two listings, the numbers are out of step: the walk's file is looked for among the next.
  for (;;) {
    if (mine_.Empty()) {
      Refill(path, expected, false);
      if (mine_.Empty()) return nullptr;
    }
    const Slot& next = *mine_.Front();
    if (next.path == path) break;
    if (next.number < expected) {
      Discard(mine_.PopFront());
      continue;
    }
    if (next.number > expected) return nullptr;
    std::size_t at = 1;
    while (at < mine_.Size() && mine_[at]->path != path) ++at;
    if (at < mine_.Size()) {
      while (at-- > 0) Discard(mine_.PopFront());
      break;
    }
    if (!Refill(path, expected, true)) return nullptr;
    break;
  }

  held_ = mine_.PopFront();
  // From here on the numbers differ by as much as they do for this file.
  offset_ = held_->number - number;
  const ReadAheadResult* out = nullptr;
  unsigned char ready = Slot::Ready;
  if (held_->state.compare_exchange_strong(ready, Slot::Failed, std::memory_order_acq_rel)) {
    out = &held_->result;
    bytes_.fetch_sub(held_->bytes, std::memory_order_relaxed);
  }
  Release(*held_);
  return out;
}

// Takes the graveyard's slots into `dead`, to be let go of outside the mutex. Called with the
// mutex held.
void ReadAhead::Bury(SlotList& dead) {
  dead.swap(graveyard_);
}

// Once the listing is done, the listing thread goes on letting go of the slots the walk is
// done with, until the read-ahead stops.
void ReadAhead::ReapRest() {
  SlotList dead;
  std::unique_lock lock(mutex_);
  listingDone_ = true;
  while (!stop_) {
    if (graveyard_.empty()) {
      listerWaits_ = true;
      listerWakes_.wait(lock);
      listerWaits_ = false;
      continue;
    }
    Bury(dead);
    lock.unlock();
    dead.clear();
    lock.lock();
  }
}

// Puts `slots` in the window and the scanners' queue, waiting first for room; false when
// the read-ahead stops.
bool ReadAhead::Offer(SlotList& slots) {
  SlotList dead;
  {
    std::unique_lock lock(mutex_);
    while (!stop_ && !HasRoom()) {
      listerWaits_ = true;
      listerWakes_.wait(lock);
    }
    listerWaits_ = false;
    if (stop_) return false;
    Bury(dead);
    for (const std::shared_ptr<Slot>& slot : slots) window_.PushBack(slot);
  }
  dead.clear();
  return Enqueue(slots);
}

// Hands `slots` to the scanners, waiting for room in the ring while it is full; false when
// the read-ahead stops.
bool ReadAhead::Enqueue(SlotList& slots) {
  for (std::shared_ptr<Slot>& slot : slots) {
    while (!queue_.Push(slot)) {
      WakeScanner(true);  // they may all be asleep before a full ring
      std::unique_lock lock(mutex_);
      listerWaitsForQueue_.store(true);
      // A scanner that took a slot tells this thread when there is room again; should it have
      // looked at the flag just before it was raised, the thread looks again after a while.
      while (!stop_ && queue_.Size() + 2 * kBatch > queue_.Capacity()) {
        listerWakes_.wait_for(lock, kLookAgain);
      }
      listerWaitsForQueue_.store(false, std::memory_order_relaxed);
      if (stop_) return false;
    }
  }
  slots.clear();
  AskForScanner();
  // One scanner is woken; it wakes the next while files wait, so that the wake-ups, which on
  // a virtual machine cost far more than a scan, are not made on this thread.
  WakeScanner(true);
  return true;
}

// Starts the helping listing threads and a few scanners, then one more scanner each time the
// files waiting for them pile up: files in the page cache take few scanners, files read from
// the disk take many, each waiting for its reads.
void ReadAhead::StartThreads() {
  const std::size_t listers = readers_.size();
  // A thread the system refuses is done without: the walk does whatever is not read ahead.
  auto start = [this](std::size_t i) {
    try {
      if (i < readers_.size()) {
        threads_[i] = std::thread([this, i] { HelpList(*readers_[i]); });
      } else {
        threads_[i] = std::thread([this] { ScanAll(); });
      }
    } catch (const std::system_error&) {
      return false;
    }
    return true;
  };
  // The first files are wanted before the first subdirectories are known: a few scanners
  // come first, then the helping listing threads, then the rest of the first scanners.
  std::size_t next = listers;
  const std::size_t early = std::min(threads_.size(), listers + kEarlyScanners);
  const std::size_t first = std::min(threads_.size(), listers + kFirstScanners);
  for (; next < early; ++next) {
    if (!start(next)) return;
  }
  for (std::size_t helper = 1; helper < listers; ++helper) {
    if (!start(helper)) return;
  }
  for (; next < first; ++next) {
    if (!start(next)) return;
  }
  std::unique_lock lock(startMutex_);
  while (next < threads_.size()) {
    startWakes_.wait(lock, [this] { return stop_.load() || moreScanners_; });
    if (stop_.load()) return;
    moreScanners_ = false;
    startedAll_.store(next + 1 == threads_.size(), std::memory_order_relaxed);
    if (!start(next++)) return;
  }
}

// Asks for one more scanner when the files waiting for the scanners pile up.
void ReadAhead::AskForScanner() {
  if (startedAll_.load(std::memory_order_relaxed) || queue_.Size() < kPileUp) return;
  {
    std::lock_guard lock(startMutex_);
    if (moreScanners_) return;
    moreScanners_ = true;
  }
  startWakes_.notify_one();
}

// Wakes a sleeping scanner, if there is one. The listing thread, after filling the ring, reads
// the sleepers with a read-modify-write, as a scanner counts itself in before it looks at the
// ring a last time: one of the two sees the other. A scanner passing a wake-up on only looks.
void ReadAhead::WakeScanner(bool surely) {
  const unsigned sleepers =
      surely ? sleepers_.fetch_add(0) : sleepers_.load(std::memory_order_relaxed);
  if (sleepers == 0) return;
  { std::lock_guard lock(sleepMutex_); }
  scannersWake_.notify_one();
}

// A directory of the walk, listed by whichever listing thread comes to it first.
struct ReadAhead::DirTask {
  enum State : unsigned char { Waiting, Listing, Listed };
  std::string path;  // drive, colon, directory part ending in a backslash
  std::atomic<unsigned char> state{Waiting};
  // Listed by a helper: the files in the listing's order, null where a file is not read
  // ahead; or, when there were too many to hold, nothing and `filesLeft`, for the thread that
  // puts the files in order to list them itself.
  SlotList files;
  bool filesLeft = false;
  std::vector<TaskPointer> children;             // its subdirectories, in order
  std::shared_ptr<const SharedListing> listing;  // for the walk, when its reader shares it
};

namespace {

// Files one directory listed ahead may hold; a larger one is listed again in the walk's order,
// a batch at a time.
constexpr std::size_t kTaskFiles = 1024;
// Directories the helping threads may have listed ahead of the walk's order.
constexpr std::size_t kAheadTasks = 128;
// Listings kept for the walk: at most this many, of at most so many names together, and the
// most names one may hold. Counting names lets a listing thread run far ahead through a tree of
// many small directories and still leave the walk every listing on the way.
constexpr std::size_t kListings = 1024;
constexpr std::size_t kListingsNames = 65536;
constexpr std::size_t kListingNames = 32768;
// Listings the walk has taken, kept until there are this many; the listing thread then lets go
// of all but the latest few, those of directories the walk may still be in, so that the walk
// never holds the last reference.
constexpr std::size_t kSpentListings = 64;
constexpr std::size_t kSpentListingsKept = 16;

}  // namespace

// The files pass of the directory `directory` names, as the walk makes it: calls `each` with
// a slot for every file listed (null for one that cannot be read ahead) while it answers true.
// Answers the directory's listing for the walk, or with `publish` hands it over at once,
// before the files.
template <class Each>
std::shared_ptr<const SharedListing> ReadAhead::ListFiles(FileSystem& reader,
                                                          const std::string& directory,
                                                          FindRecord& record, bool publish,
                                                          Each&& each) {
  const bool found = reader.FindFirst(directory + pattern_, kFilesMask | kDetailsLater, record);
  std::shared_ptr<const SharedListing> listing = reader.ShareListing(record);
  if (publish) PublishListing(directory, std::move(listing));
  if (!found) return listing;
  do {
    std::shared_ptr<Slot> slot;
    if (std::unique_ptr<FoundFile> file = reader.DetachFound(record)) {
      slot = std::make_shared<Slot>();
      slot->path.reserve(directory.size() + record.name.size());
      slot->path = directory;
      slot->path += record.name;
      slot->file = std::move(file);
    }
    if (!each(std::move(slot))) break;
  } while (reader.FindNext(record));
  return listing;
}

// Hands the walk the listing of `directory`, while it has room for it. Listings the walk has
// taken are let go of here, on the thread that made them: the walk's thread frees nothing of
// other threads'.
void ReadAhead::PublishListing(const std::string& directory,
                               std::shared_ptr<const SharedListing> listing) {
  if (!listing || listing->Size() > kListingNames) return;
  std::vector<std::pair<std::string, std::shared_ptr<const SharedListing>>> spent;
  std::lock_guard lock(listingsMutex_);
  if (listingsTaken_ >= kSpentListings) {
    const auto keep = listings_.begin() + std::ptrdiff_t(listingsTaken_ - kSpentListingsKept);
    spent.assign(std::make_move_iterator(listings_.begin()), std::make_move_iterator(keep));
    listings_.erase(listings_.begin(), keep);
    listingsTaken_ = kSpentListingsKept;
  }
  if (listings_.size() - listingsTaken_ < kListings &&
      listingsNames_ + listing->Size() <= kListingsNames) {
    listingsNames_ += listing->Size();
    listings_.emplace_back(directory, std::move(listing));
  }
}

std::shared_ptr<const SharedListing> ReadAhead::ListingFor(std::string_view directory) {
  std::lock_guard lock(listingsMutex_);
  const auto first = listings_.begin() + std::ptrdiff_t(listingsTaken_);
  const auto it = std::find_if(first, listings_.end(),
                               [directory](const auto& entry) { return entry.first == directory; });
  if (it == listings_.end()) return nullptr;
  for (auto passed = first; passed != it + 1; ++passed) listingsNames_ -= passed->second->Size();
  listingsTaken_ = std::size_t(it - listings_.begin()) + 1;
  return it->second;
}

// The directory pass of `task`, on the record its files pass used, so that the directory is
// read once: the subdirectories the walk enters, in order.
void ReadAhead::ListChildren(FileSystem& reader, DirTask& task, FindRecord& record) {
  if (!subdirectories_) return;
  if (!reader.FindFirst(task.path + std::string(kAllFiles), kDirectoriesMask, record)) return;
  do {
    if ((record.attributes & FaDirectory) && !record.name.empty() && record.name[0] != '.') {
      auto child = std::make_shared<DirTask>();
      child->path.reserve(task.path.size() + record.name.size() + 1);
      child->path = task.path;
      child->path += record.name;
      child->path += '\\';
      task.children.push_back(std::move(child));
    }
  } while (reader.FindNext(record) && !stop_.load(std::memory_order_relaxed));
}

// Hands the subdirectories of `task` to the helping threads, the first on top.
void ReadAhead::Publish(DirTask& task) {
  if (readers_.size() < 2 || task.children.empty()) return;
  bool wake = false;
  {
    std::lock_guard lock(pendingMutex_);
    for (auto child = task.children.rbegin(); child != task.children.rend(); ++child) {
      pending_.push_back(*child);
    }
    pendingCount_.store(pending_.size(), std::memory_order_relaxed);
    wake = helpersWaiting_ > 0;
  }
  if (wake) helpersWake_.notify_one();
}

// A helping listing thread: lists the directories found latest, ahead of the walk's order,
// within bounds.
void ReadAhead::HelpList(FileSystem& reader) {
  auto ahead = [this] {
    return aheadTasks_.load(std::memory_order_relaxed) >= kAheadTasks ||
           aheadFiles_.load(std::memory_order_relaxed) >= limits_.files;
  };
  // With no directory to list, the thread scans files waiting for a scanner, one at a time;
  // once the listing is done it is a scanner.
  ScanContext context = NewScanContext();
  for (;;) {
    TaskPointer task;
    {
      auto lookUntil = std::chrono::steady_clock::now() + kLookOut;
      for (unsigned n = 1; pendingCount_.load(std::memory_order_relaxed) == 0 || ahead(); ++n) {
        if (stop_.load(std::memory_order_relaxed)) return;
        if (std::shared_ptr<Slot> slot = queue_.Pop()) {
          Scan(*slot, context);
          lookUntil = std::chrono::steady_clock::now() + kLookOut;
          continue;
        }
        if (n % 64 == 0 && std::chrono::steady_clock::now() >= lookUntil) break;
        Pause();
      }
      std::unique_lock lock(pendingMutex_);
      while (!stop_.load() && !orderDone_ && (pending_.empty() || ahead())) {
        ++helpersWaiting_;
        helpersWake_.wait(lock);
        --helpersWaiting_;
      }
      if (stop_.load()) return;
      if (orderDone_) {
        lock.unlock();
        ScanAll();
        return;
      }
      task = std::move(pending_.back());
      pending_.pop_back();
      pendingCount_.store(pending_.size(), std::memory_order_relaxed);
      // Pass the wake-up on while directories wait.
      if (!pending_.empty() && helpersWaiting_ > 0) helpersWake_.notify_one();
    }
    unsigned char waiting = DirTask::Waiting;
    if (!task->state.compare_exchange_strong(waiting, DirTask::Listing,
                                             std::memory_order_acq_rel)) {
      continue;  // the walk's order came to it first
    }
    FindRecord record;
    task->listing = ListFiles(reader, task->path, record, false, [&](std::shared_ptr<Slot> slot) {
      if (task->files.size() >= kTaskFiles) {
        task->filesLeft = true;
        return false;
      }
      task->files.push_back(std::move(slot));
      return !stop_.load(std::memory_order_relaxed);
    });
    if (task->filesLeft) SlotList().swap(task->files);
    ListChildren(reader, *task, record);
    record = FindRecord();  // lets go of the listing before the next directory
    aheadTasks_.fetch_add(1, std::memory_order_relaxed);
    aheadFiles_.fetch_add(task->files.size(), std::memory_order_relaxed);
    Publish(*task);
    task->state.store(DirTask::Listed, std::memory_order_release);
  }
}

// Puts the files of `task` in the walk's order, numbering them, after listing it unless a
// helping thread did; false when the read-ahead stops.
bool ReadAhead::Enter(DirTask& task, SlotList& batch, std::uint64_t& listed) {
  bool going = true;
  // Every file listed takes a number, read ahead or not; one the walk has passed already is
  // not read.
  auto put = [&](std::shared_ptr<Slot> slot) {
    const std::uint64_t number = listed++;
    if (slot && number >= walkNumber_.load(std::memory_order_relaxed)) {
      slot->number = number;
      batch.push_back(std::move(slot));
      if (batch.size() >= kBatch) going = Offer(batch);
    }
    return going;
  };
  unsigned char waiting = DirTask::Waiting;
  if (task.state.compare_exchange_strong(waiting, DirTask::Listing, std::memory_order_acq_rel)) {
    FindRecord record;
    ListFiles(*readers_[0], task.path, record, true, put);
    if (going && !batch.empty()) going = Offer(batch);
    if (!going) return false;
    ListChildren(*readers_[0], task, record);
    Publish(task);
    task.state.store(DirTask::Listed, std::memory_order_relaxed);
    return !stop_.load(std::memory_order_relaxed);
  }
  // A helping thread has it: wait for its listing, which takes no longer than one directory.
  for (unsigned n = 1; task.state.load(std::memory_order_acquire) != DirTask::Listed; ++n) {
    if (stop_.load(std::memory_order_relaxed)) return false;
    if (n % 64 == 0) {
      std::this_thread::yield();
    } else {
      Pause();
    }
  }
  const std::size_t held = task.files.size();
  const bool wasAhead = aheadTasks_.load(std::memory_order_relaxed) >= kAheadTasks ||
                        aheadFiles_.load(std::memory_order_relaxed) >= limits_.files;
  aheadTasks_.fetch_sub(1, std::memory_order_relaxed);
  aheadFiles_.fetch_sub(held, std::memory_order_relaxed);
  if (wasAhead) {
    bool wake = false;
    {
      std::lock_guard lock(pendingMutex_);
      wake = helpersWaiting_ > 0;
    }
    if (wake) helpersWake_.notify_one();
  }
  PublishListing(task.path, std::move(task.listing));
  if (task.filesLeft) {
    FindRecord record;
    ListFiles(*readers_[0], task.path, record, false, put);
  } else {
    for (std::shared_ptr<Slot>& slot : task.files) {
      if (!put(std::move(slot))) break;
    }
    SlotList().swap(task.files);
  }
  if (going && !batch.empty()) going = Offer(batch);
  return going && !stop_.load(std::memory_order_relaxed);
}

// Puts the files in the walk's order: a directory's files, then its subdirectories in order,
// depth first; names beginning with "." are not entered.
void ReadAhead::ListAll() {
  struct Frame {
    TaskPointer task;
    std::size_t next = 0;
  };
  SlotList batch;
  std::uint64_t listed = 0;
  auto root = std::make_shared<DirTask>();
  root->path = directory_;
  std::vector<Frame> stack;
  if (Enter(*root, batch, listed)) stack.push_back({std::move(root)});
  while (!stack.empty()) {
    Frame& frame = stack.back();
    if (frame.next == frame.task->children.size()) {
      stack.pop_back();
      continue;
    }
    TaskPointer child = std::move(frame.task->children[frame.next++]);
    if (!Enter(*child, batch, listed)) break;
    stack.push_back({std::move(child)});
  }
  {
    std::lock_guard lock(pendingMutex_);
    orderDone_ = true;
    pending_.clear();
    pendingCount_.store(0, std::memory_order_relaxed);
  }
  helpersWake_.notify_all();
}

ReadAhead::ScanContext ReadAhead::NewScanContext() {
  ScanContext context;
  // A result may take up to this much of the window: a file with more lines to show is left
  // to the walk.
  context.maxBytes = std::max<std::size_t>(limits_.bytes / 8, 1);
  std::lock_guard lock(mutex_);
  context.settings = settings_;
  context.version = settingsVersion_.load(std::memory_order_relaxed);
  return context;
}

void ReadAhead::ScanAll() {
  ScanContext context = NewScanContext();
  for (;;) {
    std::shared_ptr<Slot> slot = queue_.Pop();
    if (!slot) {
      // Files come in batches: a scanner looks out for the next a while before it sleeps.
      const auto lookUntil = std::chrono::steady_clock::now() + kLookOut;
      for (unsigned n = 1; !(slot = queue_.Pop()); ++n) {
        if (stop_.load(std::memory_order_relaxed)) return;
        if (n % 64 == 0 && std::chrono::steady_clock::now() >= lookUntil) break;
        Pause();
      }
    }
    if (!slot) {
      std::unique_lock lock(sleepMutex_);
      sleepers_.fetch_add(1);
      while (!stop_.load() && !(slot = queue_.Pop())) scannersWake_.wait(lock);
      sleepers_.fetch_sub(1);
      if (!slot) return;  // stopped
    }
    if (stop_.load(std::memory_order_relaxed)) return;
    Scan(*slot, context);
  }
}

// Scans the file of `slot`, taken from the ring, unless the walk has passed it.
void ReadAhead::Scan(Slot& slot, ScanContext& context) {
  // Pass the wake-up on while files wait; tell a listing thread waiting for room.
  if (queue_.Size() > 0) WakeScanner(false);
  if (listerWaitsForQueue_.load(std::memory_order_relaxed) &&
      queue_.Size() + 2 * kBatch <= queue_.Capacity()) {
    { std::lock_guard lock(mutex_); }
    listerWakes_.notify_one();
  }
  if (settingsVersion_.load(std::memory_order_acquire) != context.version) {
    std::lock_guard lock(mutex_);
    context.settings = settings_;
    context.version = settingsVersion_.load(std::memory_order_relaxed);
  }
  const ScanSettings& settings = context.settings;
  unsigned char queued = Slot::Queued;
  if (!slot.state.compare_exchange_strong(queued, Slot::Scanning, std::memory_order_acq_rel)) {
    return;  // passed by the walk already
  }

  ReadAheadResult& result = slot.result;
  result.settings = settings;
  // Read before the file is opened: whatever the program did up to that count, the scan
  // sees.
  result.actings = actings_.load(std::memory_order_acquire);
  result.made = std::chrono::steady_clock::now();
  bool made = false;
  if (settings.pattern == nullptr) {
    made = slot.file->Look(result.details, result.stamp);  // a search of names
  } else if (std::unique_ptr<InputFile> input = slot.file->Open(result.details, result.stamp)) {
    made = RecordScan(*input, settings, result.scan, slot.dropped, context.maxBytes);
  }
  slot.file.reset();

  unsigned char scanning = Slot::Scanning;
  if (made) {
    slot.bytes = static_cast<std::int64_t>(result.scan.Bytes() + sizeof(Slot));
    const std::int64_t now = bytes_.fetch_add(slot.bytes, std::memory_order_relaxed) + slot.bytes;
    std::int64_t peak = peakBytes_.load(std::memory_order_relaxed);
    while (now > peak && !peakBytes_.compare_exchange_weak(peak, now)) {
    }
    if (!slot.state.compare_exchange_strong(scanning, Slot::Ready, std::memory_order_acq_rel)) {
      bytes_.fetch_sub(slot.bytes, std::memory_order_relaxed);  // dropped meanwhile
    }
  } else {
    result.scan = {};  // what a scan given up holds goes at once
    slot.state.compare_exchange_strong(scanning, Slot::Failed, std::memory_order_acq_rel);
  }
}

}  // namespace trovix
