// The listing thread and the scanner threads of a read-ahead, and the window of results
// between them and the walk. The window and the scanners' queue are guarded by one mutex,
// held only to move slots; a scan runs outside it, and its result is handed in through the
// slot's atomic state.
#include "engine/ReadAhead.h"

#include <algorithm>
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

}  // namespace

struct ReadAhead::Slot {
  enum State : unsigned char { Queued, Scanning, Ready, Failed, Dropped };
  std::string path;
  std::uint64_t number = 0;         // of the file in the walk's order
  std::unique_ptr<FoundFile> file;  // the scanner's alone once it took the slot
  std::atomic<unsigned char> state{Queued};
  std::atomic<bool> dropped{false};         // the walk has passed it: its scan is given up
  std::unique_ptr<ReadAheadResult> result;  // set before the state turns Ready
  std::int64_t bytes = 0;
};

ReadAhead::ReadAhead(std::unique_ptr<FileSystem> reader, std::string directory, std::string pattern,
                     bool subdirectories, const ScanSettings& settings, unsigned scanners,
                     ReadAheadLimits limits)
    : reader_(std::move(reader)),
      directory_(std::move(directory)),
      pattern_(std::move(pattern)),
      subdirectories_(subdirectories),
      limits_(limits),
      settings_(settings) {
  threads_.reserve(scanners + 1);
  threads_.emplace_back([this] { ListAll(); });
  for (unsigned i = 0; i < scanners; ++i) threads_.emplace_back([this] { ScanAll(); });
}

ReadAhead::~ReadAhead() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
    for (const auto& slot : window_) slot->dropped.store(true, std::memory_order_relaxed);
    for (const auto& slot : mine_) slot->dropped.store(true, std::memory_order_relaxed);
  }
  listerWakes_.notify_all();
  scannersWake_.notify_all();
  for (std::thread& thread : threads_) thread.join();
  // The slots' found files go before the file system that made them.
  byPath_.clear();
  queue_.clear();
  window_.clear();
  mine_.clear();
}

void ReadAhead::Retune(const ScanSettings& settings) {
  std::lock_guard lock(mutex_);
  settings_ = settings;
}

std::size_t ReadAhead::PeakBytes() const {
  return static_cast<std::size_t>(peakBytes_.load(std::memory_order_relaxed));
}

bool ReadAhead::HasRoom() const {
  return window_.size() + 4 * kBatch <= limits_.files && queue_.size() + kBatch <= limits_.queued &&
         bytes_.load(std::memory_order_relaxed) < static_cast<std::int64_t>(limits_.bytes);
}

// Room enough to wake the listing thread for: a waking costs a system call on each side, so
// the thread sleeps until a good part of the window is free.
bool ReadAhead::HasRoomToWake() const {
  return window_.size() + limits_.files / 4 <= limits_.files &&
         queue_.size() + limits_.queued / 4 <= limits_.queued &&
         bytes_.load(std::memory_order_relaxed) < static_cast<std::int64_t>(limits_.bytes) / 4 * 3;
}

// Takes the window's first slot out; `freed` keeps it, to be let go outside the mutex.
void ReadAhead::DropFront(std::vector<std::shared_ptr<Slot>>& freed) {
  std::shared_ptr<Slot> slot = std::move(window_.front());
  window_.pop_front();
  const auto it = byPath_.find(slot->path);
  if (it != byPath_.end() && it->second == slot.get()) byPath_.erase(it);
  Release(*slot);
  freed.push_back(std::move(slot));
}

// Lets go of a slot the walk has passed or taken; its scan, if still to come, is given up.
void ReadAhead::Release(Slot& slot) {
  slot.dropped.store(true, std::memory_order_relaxed);
  if (slot.state.exchange(Slot::Dropped, std::memory_order_acq_rel) == Slot::Ready) {
    bytes_.fetch_sub(slot.bytes, std::memory_order_relaxed);
  }
}

// Moves the window's next slots to the walk's own, after dropping those the walk has passed:
// all before `path` when the window holds it.
void ReadAhead::Refill(std::string_view path, std::uint64_t expected) {
  std::vector<std::shared_ptr<Slot>> freed;
  std::lock_guard lock(mutex_);
  while (!window_.empty() && window_.front()->number < expected) DropFront(freed);
  const auto it = byPath_.find(path);
  if (it != byPath_.end()) {
    for (const auto& slot : mine_) Release(*slot);
    freed.insert(freed.end(), mine_.begin(), mine_.end());
    mine_.clear();
    while (window_.front().get() != it->second) DropFront(freed);
  }
  for (std::size_t n = 0; n < kTaken && !window_.empty(); ++n) {
    std::shared_ptr<Slot> slot = std::move(window_.front());
    window_.pop_front();
    const auto at = byPath_.find(slot->path);
    if (at != byPath_.end() && at->second == slot.get()) byPath_.erase(at);
    mine_.push_back(std::move(slot));
  }
  if (listerWaits_ && HasRoomToWake()) {
    listerWaits_ = false;
    listerWakes_.notify_one();
  }
}

std::unique_ptr<ReadAheadResult> ReadAhead::Take(std::string_view path, std::uint64_t number) {
  // The files listed before this one in the order both walks share are behind the walk;
  // the listing thread, should it be behind too, skips them.
  const std::uint64_t expected = number + offset_;
  walkNumber_.store(expected, std::memory_order_relaxed);
  while (!mine_.empty() && mine_.front()->number < expected) {
    Release(*mine_.front());
    mine_.pop_front();
  }
  auto find = [&] {
    return std::find_if(mine_.begin(), mine_.end(),
                        [path](const std::shared_ptr<Slot>& slot) { return slot->path == path; });
  };
  auto hit = find();
  if (hit == mine_.end()) {
    Refill(path, expected);
    hit = find();
    if (hit == mine_.end()) return nullptr;
  }
  for (auto passed = mine_.begin(); passed != hit; ++passed) Release(**passed);
  mine_.erase(mine_.begin(), hit);

  std::shared_ptr<Slot> slot = std::move(mine_.front());
  mine_.pop_front();
  // Were a file added or removed between the two listings, the numbers differ by as much
  // from here on.
  offset_ = slot->number - number;
  std::unique_ptr<ReadAheadResult> out;
  unsigned char ready = Slot::Ready;
  if (slot->state.compare_exchange_strong(ready, Slot::Failed, std::memory_order_acq_rel)) {
    out = std::move(slot->result);
    bytes_.fetch_sub(slot->bytes, std::memory_order_relaxed);
  }
  Release(*slot);
  return out;
}

// Puts `slots` in the window and the scanners' queue, waiting first for room; false when
// the read-ahead stops.
bool ReadAhead::Offer(std::vector<std::shared_ptr<Slot>>& slots) {
  unsigned wake = 0;
  {
    std::unique_lock lock(mutex_);
    while (!stop_ && !HasRoom()) {
      listerWaits_ = true;
      listerWakes_.wait(lock);
    }
    listerWaits_ = false;
    if (stop_) return false;
    for (std::shared_ptr<Slot>& slot : slots) {
      byPath_[slot->path] = slot.get();
      queue_.push_back(slot);
      window_.push_back(std::move(slot));
    }
    wake = std::min<unsigned>(scannersWaiting_, static_cast<unsigned>(slots.size()));
  }
  slots.clear();
  if (wake == 1) {
    scannersWake_.notify_one();
  } else if (wake > 1) {
    scannersWake_.notify_all();
  }
  return true;
}

// Lists as the walk does: a directory's files, then its subdirectories in order, depth first;
// names beginning with "." are not entered. Each level's files pass and directory pass share
// one record, so the directory is read once.
void ReadAhead::ListAll() {
  struct Level {
    std::size_t dirLength = 0;
    bool entryPending = false;
    FindRecord record;
  };
  std::vector<Level> stack;
  std::string path = directory_;
  std::string scratch;
  std::vector<std::shared_ptr<Slot>> batch;
  std::uint64_t listed = 0;

  // The files pass of the directory `path` names, then the first entry of its directory pass:
  // true when a level was pushed with that entry to handle.
  auto open = [&]() -> bool {
    Level level;
    level.dirLength = path.size();
    scratch.assign(path);
    scratch += pattern_;
    if (reader_->FindFirst(scratch, kFilesMask | kDetailsLater, level.record)) {
      do {
        // Every file listed takes a number, read ahead or not; one the walk has passed
        // already is not read.
        const std::uint64_t number = listed++;
        if (number < walkNumber_.load(std::memory_order_relaxed)) continue;
        if (std::unique_ptr<FoundFile> file = reader_->DetachFound(level.record)) {
          auto slot = std::make_shared<Slot>();
          slot->path = path;
          slot->path += level.record.name;
          slot->number = number;
          slot->file = std::move(file);
          batch.push_back(std::move(slot));
          if (batch.size() >= kBatch && !Offer(batch)) return false;
        }
      } while (reader_->FindNext(level.record));
      if (!batch.empty() && !Offer(batch)) return false;
    }
    if (!subdirectories_) return false;
    scratch.assign(path);
    scratch += kAllFiles;
    if (!reader_->FindFirst(scratch, kDirectoriesMask, level.record)) return false;
    level.entryPending = true;
    stack.push_back(std::move(level));
    return true;
  };

  open();
  while (!stack.empty()) {
    if (stop_.load(std::memory_order_relaxed)) break;
    Level& level = stack.back();
    if (level.entryPending) {
      level.entryPending = false;
      const FindRecord& r = level.record;
      if ((r.attributes & FaDirectory) && !r.name.empty() && r.name[0] != '.') {
        path.resize(level.dirLength);
        path += r.name;
        path += '\\';
        if (open()) continue;
      }
    }
    Level& current = stack.back();
    if (reader_->FindNext(current.record)) {
      current.entryPending = true;
      continue;
    }
    stack.pop_back();
  }
}

void ReadAhead::ScanAll() {
  // A result may take up to this much of the window: a file with more lines to show is left
  // to the walk.
  const std::size_t maxBytes = std::max<std::size_t>(limits_.bytes / 8, 1);
  for (;;) {
    std::shared_ptr<Slot> slot;
    ScanSettings settings;
    {
      std::unique_lock lock(mutex_);
      while (!stop_ && queue_.empty()) {
        ++scannersWaiting_;
        scannersWake_.wait(lock);
        --scannersWaiting_;
      }
      if (stop_) return;
      slot = std::move(queue_.front());
      queue_.pop_front();
      if (listerWaits_ && HasRoomToWake()) {
        listerWaits_ = false;
        listerWakes_.notify_one();
      }
      settings = settings_;
    }
    unsigned char queued = Slot::Queued;
    if (!slot->state.compare_exchange_strong(queued, Slot::Scanning, std::memory_order_acq_rel)) {
      continue;  // passed by the walk already
    }

    auto result = std::make_unique<ReadAheadResult>();
    result->settings = settings;
    bool made = false;
    if (std::unique_ptr<InputFile> input = slot->file->Open(result->details, result->stamp)) {
      made = RecordScan(*input, settings, result->scan, slot->dropped, maxBytes);
    }
    slot->file.reset();

    unsigned char scanning = Slot::Scanning;
    if (made) {
      slot->bytes = static_cast<std::int64_t>(result->scan.Bytes() + sizeof(ReadAheadResult));
      slot->result = std::move(result);
      const std::int64_t now =
          bytes_.fetch_add(slot->bytes, std::memory_order_relaxed) + slot->bytes;
      std::int64_t peak = peakBytes_.load(std::memory_order_relaxed);
      while (now > peak && !peakBytes_.compare_exchange_weak(peak, now)) {
      }
      if (!slot->state.compare_exchange_strong(scanning, Slot::Ready, std::memory_order_acq_rel)) {
        bytes_.fetch_sub(slot->bytes, std::memory_order_relaxed);  // dropped meanwhile
      }
    } else {
      slot->state.compare_exchange_strong(scanning, Slot::Failed, std::memory_order_acq_rel);
    }
  }
}

}  // namespace trovix
