// The workers of a read-ahead and the tree of directories they share with the walk. One mutex
// guards the tree's states, the queues of work and the window's counts; workers wait for work
// on one condition variable, the walk for a listing under way on another. A file's result is
// handed over through its own atomic state, so that neither side takes the mutex per file.
#include "ReadAhead.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>

#include "platform/dos/EntryOrder.h"

namespace trovix {
namespace {

// Files a worker takes at a time: looked up (a search of names) or scanned.
constexpr std::size_t kNamesChunk = 128;
// Files looked up at a time where each call is a round trip.
constexpr std::size_t kRoundTripChunk = 4;
// Where each call is a round trip, the directories listed ahead may be this many times those
// nearest the walk that may be listed.
constexpr std::size_t kRoundTripDirectoriesHeld = 4;
// A search of names looks up the files of a directory of at most this many with its listing,
// on the worker that lists it: handing them out costs more than looking them up.
constexpr std::size_t kLookUpsWithListing = 1024;
constexpr std::size_t kScanChunk = 8;
// A scan result may take up to this share of the bytes allowed: a file with more lines to
// show is left to the walk.
constexpr std::size_t kResultShare = 8;
// Below this many directories listed ahead, listing comes before the files already listed.
constexpr std::size_t kListFirstBelow = 4;
// The walk waits for a worker's scan under way of a file of at most this size, which takes
// less than scanning it again.
constexpr std::uint64_t kWaitForScan = 1 << 20;
// A worker woken for work wakes another while at least this much is left waiting.
constexpr std::size_t kWorkToWake = 2;
// Directories the walk hands to the workers to close and free at a time.
constexpr std::size_t kCloseBatch = 64;
// A worker with nothing to do looks again after this long at the latest, should a wake-up
// have been missed; it is woken whenever work comes.
constexpr std::chrono::milliseconds kIdleWait{50};
// How long the stop waits for the workers to end. A worker not ended by then is held in a
// request its drive does not answer: it is left behind, to end on its own once the request
// returns, rather than hold up the user (Stop, Ctrl+C).
constexpr std::chrono::milliseconds kLeaveBehindAfter{40};
// How long the walk waits for a worker before it lets its messages through, and how often it
// does so then: a worker held in a request that does not return must not keep Stop and
// Ctrl+C from the walk. Ordinary waits end well before.
constexpr std::chrono::milliseconds kPatience{30};
constexpr std::chrono::milliseconds kPumpEvery{10};

// The workers left behind by any read-ahead of the process, still running. Never freed, so
// that a worker ending while the process exits still finds it.
struct LeftBehind {
  std::mutex mutex;
  std::condition_variable ended;
  std::size_t running = 0;
};

LeftBehind& WorkersLeftBehind() {
  static LeftBehind* const left = new LeftBehind;
  return *left;
}

using Clock = std::chrono::steady_clock;
constexpr std::chrono::milliseconds kNoLimit = std::chrono::milliseconds::max();

std::shared_ptr<const TRegexp> CopyOf(const TRegexp* pattern) {
  return pattern ? std::make_shared<const TRegexp>(*pattern) : nullptr;
}

enum FileState : unsigned char { Queued, Working, Ready, Failed, Taken };
enum class DirectoryState : unsigned char { Waiting, Listing, Listed, Failed };

struct FileWork {
  std::atomic<unsigned char> state{Queued};
  std::atomic<bool> cancel{false};  // the walk has passed it: a scan under way gives up
  // The size of a file being scanned, once it is open: the walk waits for the scan of a small
  // one rather than scanning it again.
  std::atomic<std::uint64_t> size{std::uint64_t(-1)};
  ReadAheadResult result;
  std::size_t bytes = 0;
};

}  // namespace

// Shared by the walk's side and every worker: a worker left behind by the stop keeps it, and
// everything it may still touch, until it ends.
class ReadAhead::State : public std::enable_shared_from_this<ReadAhead::State> {
 public:
  struct Task;
  using TaskPointer = std::shared_ptr<Task>;
  // A place in the walk's order: a directory known and not listed yet or, where every call is
  // a round trip, the files of a listed one still to hand out, which come before its children.
  struct Known {
    std::weak_ptr<Task> task;
    bool files = false;
  };
  using Frontier = std::list<Known>;
  using DirectoryPointer = std::shared_ptr<const AheadDirectory>;

  // A directory the walk will come to, made when its parent's listing showed it; its children
  // are made when it is listed. The tree lives as long as the walk may still come to it:
  // parents own children, the walk owns the path it is in.
  struct Task {
    explicit Task(State& owner) : owner(owner) {}
    ~Task();
    State& owner;
    std::string name;  // in its parent's listing; empty for one the walk found alone
    // Written under the mutex; Listed and Failed are final.
    std::atomic<DirectoryState> state{DirectoryState::Waiting};
    DirectoryPointer parent;     // to open it by, while it waits; none: left to the walk
    DirectoryPointer directory;  // while its files have work left
    DirectoryPointer forWalk;    // kept for the walk to take, while descriptors allow
    std::shared_ptr<const AheadListing> listing;
    std::uint64_t changes = 0;  // the program's own changes and the clock before the listing
    std::chrono::steady_clock::time_point made;
    std::unique_ptr<FileWork[]> files;  // one for each of the listing's files
    std::size_t fileCount = 0;
    std::size_t chunkCount = 0;         // guarded, as the next two
    std::size_t nextChunk = 0;          // the first not handed out yet
    std::size_t chunksLeft = 0;         // not done yet
    std::vector<TaskPointer> children;  // written before it is Listed, then the walk's
    bool ahead = false;                 // guarded: counted in the window
    bool placed = false;                // guarded: in the frontier, at `place`
    Frontier::iterator place;
    std::atomic<bool> passed{false};  // the walk's files pass of it is over
    std::atomic<bool> come{false};    // the walk has come to it
  };

  // What the walk is done with, for the workers to free: freeing a directory's task, its
  // listing and its files, and closing its descriptor, cost the walk more than a small
  // directory's entries.
  struct Released {
    std::vector<TaskPointer> tasks;
    std::vector<std::unique_ptr<FileWork[]>> files;
    std::vector<DirectoryPointer> directories;
    bool Empty() const { return tasks.empty() && files.empty() && directories.empty(); }
    void Clear() {
      tasks.clear();
      files.clear();
      directories.clear();
    }
    // Moves everything into `to`.
    void MoveInto(Released& to) {
      for (TaskPointer& task : tasks) to.tasks.push_back(std::move(task));
      for (auto& array : files) to.files.push_back(std::move(array));
      for (DirectoryPointer& directory : directories)
        to.directories.push_back(std::move(directory));
      Clear();
    }
  };

  struct Chunk {
    TaskPointer task;
    std::size_t begin = 0;
    std::size_t end = 0;
  };
  static constexpr std::size_t kNoChunk = std::size_t(-1);

  // The walk's place: for each directory it is in, its task (none when not read ahead) and
  // how far its children have been matched.
  struct Frame {
    TaskPointer task;
    std::size_t nextChild = 0;
    std::size_t slot = std::size_t(-1);  // its place among its parent's children
    std::size_t nextFile = 0;
  };

  State(ReadAheadSource& source, std::string pattern, bool subdirectories,
        const ScanSettings& settings, std::size_t descriptors,
        const std::atomic<std::uint64_t>& changes, ReadAheadLimits limits)
      : source_(source),
        pattern_(std::move(pattern)),
        subdirectories_(subdirectories),
        content_(settings.pattern != nullptr),
        descriptors_(descriptors),
        changes_(changes),
        limits_(limits),
        settings_(settings),
        scanPattern_(CopyOf(settings.pattern)),
        maxResultBytes_(std::max<std::size_t>(limits.bytes / kResultShare, 1)) {}

  // Stop has run: no thread but a left-behind worker's holds the state now, and whoever lets
  // go of it last frees what is left.
  ~State() { TearDown(); }

  // The walk's side. While it waits for a worker past its patience, `whileWaiting` is called
  // with nothing held: it lets the walk's messages through and answers whether the search
  // goes on; false gives the wait up.
  void WhileWaiting(std::function<bool()> whileWaiting) { whileWaiting_ = std::move(whileWaiting); }

  void Start(unsigned workers) {
    threads_.reserve(workers);
    current_ = std::make_unique<std::atomic<FileWork*>[]>(workers);
    currentCount_ = workers;
    // The first thread is started here, and it starts the others: starting a thread costs
    // its starter up to a millisecond on a virtual machine. The list of threads changes only
    // under the mutex.
    std::lock_guard lock(mutex_);
    workersLeft_ = workers;
    threads_.emplace_back([this, self = shared_from_this(), workers] {
      for (unsigned i = 1; i < workers; ++i) {
        std::lock_guard lock(mutex_);
        const bool started = [&] {
          if (stop_) return false;
          try {
            threads_.emplace_back([this, self] { Work(); });
            return true;
          } catch (const std::system_error&) {
            return false;  // fewer threads: the walk does whatever is not read ahead
          } catch (const std::bad_alloc&) {
            return false;
          }
        }();
        if (!started) {
          workersLeft_ -= workers - i;
          break;
        }
      }
      Work();
    });
  }

  // The walk's side: stops every worker. Those that end within kLeaveBehindAfter are joined;
  // once one has not, all are left to end on their own, holding the state.
  void Stop() {
    std::unique_lock lock(mutex_);
    if (stop_) return;
    stop_ = true;
    // Under the mutex, so that no chunk under way ends and frees its files meanwhile.
    for (std::size_t i = 0; i < currentCount_; ++i) {
      if (FileWork* work = current_[i].load()) work->cancel.store(true, std::memory_order_relaxed);
    }
    work_.notify_all();
    // Every thread but the first is started under the mutex, by the first, which starts none
    // once the stop is set: the list is complete.
    const bool ended = listed_.wait_for(lock, kLeaveBehindAfter, [&] { return workersLeft_ == 0; });
    if (!ended) {
      leftBehind_ = true;
      LeftBehind& left = WorkersLeftBehind();
      std::lock_guard count(left.mutex);
      left.running += workersLeft_;
    }
    lock.unlock();
    for (std::thread& thread : threads_) {
      if (!thread.joinable()) continue;
      if (ended) {
        thread.join();
      } else {
        thread.detach();
      }
    }
    TearDown();
  }

  // What the walk and the workers shared goes, the queues first, then the tree; under the
  // mutex, as a worker left behind may still publish what it did.
  void TearDown() {
    std::lock_guard lock(mutex_);
    filesWork_.clear();
    for (const Known& known : frontier_) {
      if (const TaskPointer task = known.task.lock(); task && !known.files) task->placed = false;
    }
    frontier_.clear();
    closing_.Clear();
    toClose_.Clear();
    while (!walk_.empty()) walk_.pop_back();
  }

  // The walk's side.
  void Seed() { walk_.push_back(Frame{}); }

  void Enter(std::string_view name) {
    Frame& parent = walk_.back();
    Frame child;
    if (parent.task) {
      std::vector<TaskPointer>& children = parent.task->children;
      while (parent.nextChild < children.size()) {
        const std::size_t at = parent.nextChild;
        const TaskPointer& candidate = children[at];
        const std::string_view known = candidate ? std::string_view(candidate->name) : "";
        if (candidate && known == name) {
          child.task = candidate;
          child.slot = at;
          parent.nextChild = at + 1;
          break;
        }
        if (candidate && !DeliveredBefore(known, name)) break;  // not known: found alone
        // Passed over: the walk does not enter it, and nobody need list it.
        if (candidate) {
          DirectoryState waiting = DirectoryState::Waiting;
          candidate->state.compare_exchange_strong(waiting, DirectoryState::Failed);
        }
        ++parent.nextChild;
      }
    }
    walk_.push_back(std::move(child));
  }

  void Leave() {
    TaskPointer done = std::move(walk_.back().task);
    const std::size_t slot = walk_.back().slot;
    walk_.pop_back();
    if (!walk_.empty() && walk_.back().task && slot != std::size_t(-1)) {
      walk_.back().task->children[slot].reset();
    }
    FreeFiles(done);
    // The workers free it, many at a time.
    if (done) Release(std::move(done), toClose_.tasks);
    WakeForRoom();
  }

  TakenListing Listing(std::string_view path) {
    Frame& frame = walk_.back();
    frame.nextFile = 0;
    TakenListing taken;
    if (frame.task) frame.task->come.store(true);
    if (!frame.task) {
      // Found by the walk alone: opened from its own path, so that what lies below is read
      // ahead again.
      DirectoryPointer directory = OpenCounted([&] { return source_.OpenDirectory(path); });
      if (!directory) return taken;
      frame.task = std::make_shared<Task>(*this);
      frame.task->come.store(true);
      frame.task->state = DirectoryState::Listing;
      ListTask(frame.task, std::move(directory), false);
    } else {
      Task& task = *frame.task;
      // A task listed already is the walk's to take without the mutex: whatever was published
      // with it was written before its state.
      const DirectoryState seen = task.state.load(std::memory_order_acquire);
      if (seen != DirectoryState::Listed && seen != DirectoryState::Failed) {
        std::unique_lock lock(mutex_);
        DirectoryState waiting = DirectoryState::Waiting;
        if (task.state.compare_exchange_strong(waiting, DirectoryState::Listing)) {
          // No worker has begun it: listed here, by the walk.
          DirectoryPointer parent = std::move(task.parent);
          lock.unlock();
          DirectoryPointer directory =
              parent ? OpenCounted([&] { return source_.OpenSubdirectory(*parent, task.name); })
                     : OpenCounted([&] { return source_.OpenDirectory(path); });
          parent.reset();
          ListTask(frame.task, std::move(directory), false);
          lock.lock();
        }
        const Clock::time_point since = Clock::now();
        while (task.state == DirectoryState::Listing) {
          if (!Pause(lock, since)) return taken;
        }
      }
      // Once listed, only the walk touches the task's share of the window.
      if (task.ahead) {
        task.ahead = false;
        aheadDirectories_.fetch_sub(1, std::memory_order_relaxed);
        aheadFiles_.fetch_sub(task.fileCount, std::memory_order_relaxed);
      }
      if (task.state.load(std::memory_order_relaxed) != DirectoryState::Listed) return taken;
      taken_.fetch_add(1, std::memory_order_relaxed);
      taken.directory = task.forWalk;
    }
    // Published before the walk took the mutex above, or by the walk itself.
    if (!content_ && frame.task->chunkCount > 0) CompleteFiles(frame.task);
    WakeForRoom();  // the window has moved
    taken.listing = frame.task->listing;
    taken.changes = frame.task->changes;
    taken.made = frame.task->made;
    return taken;
  }

  const ReadAheadResult* Take(std::string_view name) {
    Frame& frame = walk_.back();
    Task* task = frame.task.get();
    if (task == nullptr || !task->listing || !task->files) return nullptr;
    const std::vector<std::string_view>& files = task->listing->files;
    while (frame.nextFile < files.size() && DeliveredBefore(files[frame.nextFile], name)) {
      Pass(task->files[frame.nextFile++]);
    }
    if (frame.nextFile >= files.size() || files[frame.nextFile] != name) return nullptr;
    FileWork& work = task->files[frame.nextFile++];
    // Files looked up with their listing are the walk's alone once it has taken them: no
    // worker touches them any more.
    if (task->chunkCount == 0) {
      return work.state.load(std::memory_order_acquire) == Ready ? &work.result : nullptr;
    }
    if (limits_.roundTrips || (content_ && work.state.load() == Working)) WaitFor(work);
    unsigned char ready = Ready;
    if (work.state.compare_exchange_strong(ready, Taken, std::memory_order_acq_rel)) {
      if (work.bytes != 0) bytes_.fetch_sub(std::int64_t(work.bytes), std::memory_order_relaxed);
      return &work.result;
    }
    Pass(work);
    return nullptr;
  }

  // Waits for a worker's work on a file while that costs less than doing it again: a scan
  // under way of a small file. Where each call is a round trip, the walk also waits for a file
  // to be begun rather than make its own calls, while a worker is left to begin it: for a
  // scan, one that is free or soon free.
  void WaitFor(FileWork& work) {
    std::unique_lock lock(mutex_);
    const Clock::time_point since = Clock::now();
    walkWaitsFor_.store(&work);
    // A worker that found nothing to do is told of this file at once.
    if (limits_.roundTrips && work.state.load() == Queued && idle_ > 0) work_.notify_one();
    for (;;) {
      const unsigned char state = work.state.load();
      const std::uint64_t size = work.size.load();
      const bool scanRoom =
          bytes_.load(std::memory_order_relaxed) < std::int64_t(limits_.bytes) && WorkerSoonFree();
      const bool wait = state == Working
                            ? !content_ || size <= kWaitForScan ||
                                  (limits_.roundTrips && size == std::uint64_t(-1))  // not open yet
                            : state == Queued && limits_.roundTrips && workersLeft_ > 0 &&
                                  (!content_ || scanRoom);
      if (!wait || stop_) break;
      // Told when the work is done; where each call is a round trip, a worker beginning it is
      // not told.
      if (!Pause(lock, since, limits_.roundTrips ? kIdleWait : kNoLimit)) break;
    }
    walkWaitsFor_.store(nullptr);
  }

  // Called with the mutex held: whether a worker is free, or opening or scanning a small file.
  // A file a worker notes stays until it ends its chunk, which takes the mutex.
  bool WorkerSoonFree() const {
    if (idle_ > 0) return true;
    for (std::size_t i = 0; i < currentCount_; ++i) {
      const FileWork* work = current_[i].load();
      const std::uint64_t size = work == nullptr ? 0 : work->size.load();
      if (size <= kWaitForScan || size == std::uint64_t(-1)) return true;  // -1: not open yet
    }
    return false;
  }

  void FilesDone() {
    Frame& frame = walk_.back();
    if (!frame.task) return;
    frame.task->passed.store(true, std::memory_order_release);
    FreeFiles(frame.task);
    WakeForRoom();
  }

  void Retune(const ScanSettings& settings) {
    // The workers scan with a copy of their own: one left behind may still be scanning after
    // the search has let go of the pattern.
    std::shared_ptr<const TRegexp> pattern;
    if (settings.pattern != settings_.pattern) pattern = CopyOf(settings.pattern);
    std::lock_guard lock(mutex_);
    if (settings.pattern != settings_.pattern) scanPattern_ = std::move(pattern);
    settings_ = settings;
    settingsVersion_.fetch_add(1, std::memory_order_release);
  }

  ReadAheadCounts Counts() const {
    std::lock_guard lock(mutex_);
    return {listedCount_, taken_.load(std::memory_order_relaxed),
            std::size_t(peakBytes_.load(std::memory_order_relaxed))};
  }

 private:
  // A worker's place among the others: the file it works on, for the stop to cancel.
  void Work() {
    std::size_t me = 0;
    {
      std::lock_guard lock(mutex_);
      me = workersSeen_++;
    }
    try {
      WorkOn(me);
    } catch (const std::exception&) {
      // No memory or no resource for more: this worker ends, and the walk does what it
      // leaves. Whatever it held was handed back on the way out.
    }
    {
      std::lock_guard lock(mutex_);
      --workersLeft_;
      if (leftBehind_) {
        LeftBehind& left = WorkersLeftBehind();
        {
          std::lock_guard count(left.mutex);
          --left.running;
        }
        left.ended.notify_all();
      }
    }
    listed_.notify_all();  // the walk may wait for chunks nobody else is left to do, or stop
  }

  // Once the stop is set, a worker calls on neither the source nor the walk's count of
  // changes again: the search that lent them may be over.
  void WorkOn(std::size_t me) {
    ScanSettings settings;
    std::shared_ptr<const TRegexp> pattern;
    unsigned version = ~0u;
    Released closing;
    for (;;) {
      if (stop_) return;
      source_.BeforeWork();
      TaskPointer list;
      Chunk chunk;
      bool wakeAnother = false;
      {
        std::unique_lock lock(mutex_);
        for (;;) {
          if (stop_) return;
          std::swap(closing, closing_);
          if (!closing.Empty() || NextWork(list, chunk)) break;
          ++idle_;
          work_.wait_for(lock, kIdleWait);
          --idle_;
        }
        if (chunk.task && settingsVersion_.load(std::memory_order_relaxed) != version) {
          settings = settings_;
          pattern = scanPattern_;
          version = settingsVersion_.load(std::memory_order_relaxed);
        }
        // Waking a thread costs more than a small directory's work: another is woken only
        // while work is left over for it.
        wakeAnother = idle_ > 0 && frontier_.size() + filesWork_.size() >= kWorkToWake;
      }
      if (wakeAnother) work_.notify_one();
      if (!closing.Empty()) {
        closing.Clear();
        continue;
      }
      if (list) {
        DirectoryPointer parent = std::move(list->parent);
        DirectoryPointer directory;
        try {
          directory = OpenCounted(
              [&] { return stop_ ? nullptr : source_.OpenSubdirectory(*parent, list->name); });
        } catch (const std::exception&) {
          // Told as a failed listing below, so that the walk never waits for it.
        }
        parent.reset();
        ListTask(std::move(list), std::move(directory), true);
      } else {
        DoChunk(chunk, settings, pattern.get(), me);
      }
    }
  }

  // The next work, taken under the mutex: a directory to list, or files of one listed. Files
  // come first, those nearest the walk, unless few directories are listed ahead; where every
  // call is a round trip, whatever the walk comes to first.
  bool NextWork(TaskPointer& list, Chunk& chunk) {
    const bool contentFull =
        content_ && bytes_.load(std::memory_order_relaxed) >= std::int64_t(limits_.bytes);
    // Where every call is a round trip, the directories listed ahead are bounded by their place
    // too (below).
    const bool roomToList = aheadDirectories_.load(std::memory_order_relaxed) < MostAhead() &&
                            aheadFiles_.load(std::memory_order_relaxed) < limits_.files &&
                            openDirectories_.load(std::memory_order_relaxed) < descriptors_;
    // A worker that finds no work for lack of room sleeps until the walk has made a good part
    // of the window free again, not at every step it takes.
    if (!roomToList || contentFull) waitingForRoom_.store(true, std::memory_order_relaxed);
    const bool filesFirst =
        aheadDirectories_.load(std::memory_order_relaxed) >= kListFirstBelow || !roomToList;
    if (!limits_.roundTrips && filesFirst && !contentFull && TakeChunk(chunk)) return true;
    if (roomToList || limits_.roundTrips) {
      // The first directory in the walk's order that nobody lists yet; those gone are
      // forgotten on the way. Where every call is a round trip, listings and files alike go in
      // the walk's order, so that each is made as shortly as can be before the walk comes to
      // it: files only before the first directory not listed yet, since what it holds comes
      // before anything after it, and only the directories nearest the walk.
      bool known = true;  // every directory before is listed
      std::size_t directoriesSeen = 0;
      for (auto at = frontier_.begin(); at != frontier_.end();) {
        TaskPointer task = at->task.lock();
        if (!task) {
          at = frontier_.erase(at);
          continue;
        }
        if (at->files) {
          // The files of the directory the walk is in are always handed out.
          if (contentFull || (!known && !task->come.load())) {
            ++at;
            continue;
          }
          const std::size_t next = HandOut(*task);
          if (next == kNoChunk) {
            at = frontier_.erase(at);
            continue;
          }
          if (task->nextChunk == task->chunkCount) frontier_.erase(at);
          chunk.task = std::move(task);
          SetChunk(chunk, next);
          return true;
        }
        const DirectoryState state = task->state.load();
        if (state != DirectoryState::Waiting && state != DirectoryState::Listing) {
          task->placed = false;  // passed over by the walk
          at = frontier_.erase(at);
          continue;
        }
        known = false;
        if (limits_.roundTrips && directoriesSeen++ >= limits_.directories) break;
        if (!roomToList) {
          ++at;
          continue;
        }
        DirectoryState waiting = DirectoryState::Waiting;
        // A task begun is its worker's: its parent is looked at only while it waits.
        if (task->state.load() == DirectoryState::Waiting && task->parent &&
            task->state.compare_exchange_strong(waiting, DirectoryState::Listing)) {
          list = std::move(task);
          return true;
        }
        ++at;
      }
    }
    return !contentFull && TakeChunk(chunk);
  }

  // The most directories listed ahead of the walk.
  std::size_t MostAhead() const {
    return limits_.roundTrips ? limits_.directories * kRoundTripDirectoriesHeld
                              : limits_.directories;
  }

  // Called with the mutex held: the next chunk of files to work on, from the directory listed
  // first among those with files not handed out yet.
  bool TakeChunk(Chunk& chunk) {
    while (!filesWork_.empty()) {
      const TaskPointer& task = filesWork_.front();
      const std::size_t next = HandOut(*task);
      if (next == kNoChunk) {
        filesWork_.pop_front();
        continue;
      }
      chunk.task = task;
      if (task->nextChunk == task->chunkCount) filesWork_.pop_front();
      SetChunk(chunk, next);
      return true;
    }
    return false;
  }

  // Called with the mutex held: hands out `task`'s next chunk, or none when all are out; the
  // chunks of a task the walk has passed are given up.
  std::size_t HandOut(Task& task) {
    if (task.passed.load(std::memory_order_relaxed)) {
      const std::size_t dropped = task.chunkCount - task.nextChunk;
      task.nextChunk = task.chunkCount;
      if (dropped > 0) {
        task.chunksLeft -= dropped;
        if (task.chunksLeft == 0) EndFiles(task);
      }
      return kNoChunk;
    }
    if (task.nextChunk >= task.chunkCount) return kNoChunk;
    return task.nextChunk++;
  }

  void SetChunk(Chunk& chunk, std::size_t index) const {
    const std::size_t size = ChunkSize();
    chunk.begin = index * size;
    chunk.end = std::min(chunk.task->fileCount, chunk.begin + size);
  }

  // The walk's side, for a search of names: the files of the directory it comes to are looked
  // up before it goes on, by the walk itself where no worker has begun them, so that the walk
  // takes them all in one step. A look-up is short: waiting for a worker's chunk costs less
  // than looking its files up again. Where each call is a round trip, the walk leaves the
  // chunks to the workers, which wait out many at once, while any worker is left, and takes
  // each file's look-up as it comes.
  void CompleteFiles(const TaskPointer& task) {
    std::unique_lock lock(mutex_);
    if (limits_.roundTrips && workersLeft_ > 0) return;  // taken file by file (Take)
    for (;;) {
      const std::size_t next = HandOut(*task);
      if (next == kNoChunk) break;
      lock.unlock();
      Chunk chunk{task};
      SetChunk(chunk, next);
      DoChunk(chunk, ScanSettings{}, nullptr, 0);
      lock.lock();
    }
    const Clock::time_point since = Clock::now();
    while (task->chunksLeft > 0 && !stop_) {
      if (!Pause(lock, since)) return;
    }
  }

  // One step of the walk's wait for a worker, the mutex held: woken when a worker is done, or
  // after `most`. Past kPatience the walk's messages are let through at every kPumpEvery;
  // false when the search is over then, and the wait is given up.
  bool Pause(std::unique_lock<std::mutex>& lock, Clock::time_point since,
             std::chrono::milliseconds most = kNoLimit) {
    if (!whileWaiting_) {
      if (most == kNoLimit) {
        listed_.wait(lock);
      } else {
        listed_.wait_for(lock, most);
      }
      return true;
    }
    if (Clock::now() - since >= kPatience) {
      lock.unlock();
      const bool goOn = whileWaiting_();
      lock.lock();
      if (!goOn) return false;
    }
    listed_.wait_for(lock, std::min(most, kPumpEvery));
    return true;
  }

  // Wakes the workers waiting for room once half the window is free.
  // The walk calls it at every directory, so it looks first without the mutex.
  void WakeForRoom() {
    const bool halfFree =
        aheadDirectories_.load(std::memory_order_relaxed) <= MostAhead() / 2 &&
        aheadFiles_.load(std::memory_order_relaxed) <= limits_.files / 2 &&
        openDirectories_.load(std::memory_order_relaxed) <= descriptors_ / 2 &&
        (!content_ || bytes_.load(std::memory_order_relaxed) <= std::int64_t(limits_.bytes / 2));
    if (!halfFree || !waitingForRoom_.load(std::memory_order_relaxed)) return;
    bool wake = false;
    {
      std::lock_guard lock(mutex_);
      wake = waitingForRoom_.load(std::memory_order_relaxed) && idle_ > 0;
      if (wake) waitingForRoom_.store(false, std::memory_order_relaxed);
    }
    if (wake) work_.notify_all();
  }

  // Opens a directory within the budget of descriptors; the descriptor is given back when
  // the last holder lets go.
  template <class OpenFunction>
  DirectoryPointer OpenCounted(OpenFunction&& open) {
    if (openDirectories_.fetch_add(1, std::memory_order_relaxed) >= descriptors_) {
      openDirectories_.fetch_sub(1, std::memory_order_relaxed);
      return nullptr;
    }
    std::unique_ptr<AheadDirectory> opened;
    try {
      opened = open();
    } catch (...) {
      openDirectories_.fetch_sub(1, std::memory_order_relaxed);
      throw;
    }
    if (!opened) {
      openDirectories_.fetch_sub(1, std::memory_order_relaxed);
      return nullptr;
    }
    // The walk may hold a directory beyond the read-ahead's end: the count lives as long.
    std::shared_ptr<std::atomic<std::size_t>> count = openCount_;
    AheadDirectory* raw = opened.release();
    try {
      return DirectoryPointer(raw, [count = std::move(count)](const AheadDirectory* d) {
        delete d;
        count->fetch_sub(1, std::memory_order_relaxed);
      });
    } catch (...) {
      // The control block could not be made: the shared pointer has deleted it already.
      throw;
    }
  }

  // A directory being listed, and what its listing makes, until it is published.
  struct Prepared {
    TaskPointer task;
    DirectoryPointer directory;
    std::shared_ptr<const AheadListing> listing;
    std::unique_ptr<FileWork[]> files;
    std::vector<TaskPointer> children;
    Frontier placed;      // a place for each child in the directories known
    Frontier filesPlace;  // where every call is a round trip, the place of its files
    std::size_t fileCount = 0;
    bool lookedUp = false;
  };

  // Lists `task`'s directory, opened as `directory`, and publishes in one step what the walk
  // and the workers need: its files, its children, the files' work. On failure, or when
  // memory runs out, the task is marked so and the walk does it alone; whoever waits for it
  // is told either way.
  void ListTask(TaskPointer task, DirectoryPointer directory, bool ahead) {
    Prepared item;
    item.task = std::move(task);
    item.directory = std::move(directory);
    Prepare(item);
    bool wake = false;
    {
      std::lock_guard lock(mutex_);
      bool published = false;
      if (item.listing) {
        try {
          // Counted before: once published, the walk may take the task at any moment.
          const bool work = item.children.size() + (item.lookedUp ? 0 : item.fileCount) > 0;
          Publish(item, ahead);
          published = true;
          wake = idle_ > 0 && work;
        } catch (const std::bad_alloc&) {
        }
      }
      if (!published) {
        Task& failed = *item.task;
        failed.children.clear();
        if (failed.placed) {
          frontier_.erase(failed.place);
          failed.placed = false;
        }
        failed.state = DirectoryState::Failed;  // last, as for a task listed
      }
    }
    // What is left of the item goes outside the mutex, with it.
    listed_.notify_all();
    if (wake) work_.notify_one();
  }

  // Outside the mutex: lists the item's directory, makes its children and, for a search of
  // names of a small directory, looks its files up.
  void Prepare(Prepared& item) {
    Task& task = *item.task;
    if (stop_) return;  // not listed: the walk that would take it is over
    // Read before the listing: whatever the program changed up to that count, it shows.
    task.changes = changes_.load(std::memory_order_acquire);
    task.made = std::chrono::steady_clock::now();
    try {
      if (item.directory) item.listing = source_.List(*item.directory, pattern_);
      if (item.listing) {
        item.fileCount = item.listing->files.size();
        item.files = std::make_unique<FileWork[]>(item.fileCount);
        if (subdirectories_) {
          item.children.reserve(item.listing->subdirectories.size());
          for (std::string_view name : item.listing->subdirectories) {
            auto child = std::make_shared<Task>(*this);
            child->name.assign(name);
            item.placed.push_back(Known{child});
            item.children.push_back(std::move(child));
          }
        }
      }
    } catch (const std::exception&) {
      item.listing.reset();
      item.files.reset();
      item.children.clear();
      item.placed.clear();
      item.filesPlace.clear();
      return;
    }
    item.lookedUp =
        !content_ && !limits_.roundTrips && item.listing && item.fileCount <= kLookUpsWithListing;
    if (limits_.roundTrips && item.listing && item.fileCount > 0) {
      try {
        item.filesPlace.push_back(Known{item.task, true});
      } catch (const std::bad_alloc&) {
        item.listing.reset();
        return;
      }
    }
    if (!item.lookedUp) return;
    for (std::size_t i = 0; i < item.fileCount; ++i) {
      FileWork& work = item.files[i];
      if (stop_) {
        work.state.store(Failed, std::memory_order_relaxed);
        continue;
      }
      work.result.changes = changes_.load(std::memory_order_acquire);
      work.result.made = std::chrono::steady_clock::now();
      const bool made =
          source_.LookUp(*item.directory, *item.listing, i, work.result.details, work.result.stamp);
      work.state.store(made ? Ready : Failed, std::memory_order_relaxed);
    }
  }

  std::size_t ChunkSize() const {
    return content_ ? kScanChunk : limits_.roundTrips ? kRoundTripChunk : kNamesChunk;
  }

  // Called with the mutex held.
  void Publish(Prepared& item, bool ahead) {
    const TaskPointer& task = item.task;
    const DirectoryPointer& directory = item.directory;
    const std::size_t fileCount = item.fileCount;
    std::vector<TaskPointer>& children = item.children;
    // Children are listed by the workers only while the descriptors allow the directory to
    // stay open for them, and while the directories known do not grow beyond their bound;
    // otherwise the walk opens them itself when it comes to them.
    const bool keepOpen = openDirectories_.load(std::memory_order_relaxed) * 2 <= descriptors_ &&
                          frontier_.size() + children.size() <= limits_.waiting;
    const std::size_t chunk = ChunkSize();
    const std::size_t chunkCount = item.lookedUp ? 0 : (fileCount + chunk - 1) / chunk;
    // What may fail comes first, so that nothing is half published.
    Frontier& placed = item.placed;
    if (!keepOpen) placed.clear();
    if (chunkCount > 0 && !limits_.roundTrips) filesWork_.push_back(task);
    // The children take the directory's place in the walk's order, or, for one the walk came
    // to alone, the first place: the walk is there.
    auto at = frontier_.begin();
    if (task->placed) {
      at = frontier_.erase(task->place);
      task->placed = false;
    }
    // Where every call is a round trip, the files are handed out in the walk's order too.
    if (chunkCount > 0) frontier_.splice(at, item.filesPlace);
    for (auto child = placed.begin(); child != placed.end(); ++child) {
      TaskPointer known = child->task.lock();
      known->parent = directory;
      known->place = child;
      known->placed = true;
    }
    frontier_.splice(at, placed);
    task->listing = std::move(item.listing);
    task->files = std::move(item.files);
    task->fileCount = fileCount;
    task->chunkCount = chunkCount;
    task->nextChunk = 0;
    task->chunksLeft = chunkCount;
    if (chunkCount > 0) task->directory = directory;
    // The walk takes the directory with the listing, rather than open it again, while
    // the descriptors allow.
    if (keepOpen) task->forWalk = directory;
    task->children = std::move(children);
    if (ahead) {
      task->ahead = true;
      aheadDirectories_.fetch_add(1, std::memory_order_relaxed);
      aheadFiles_.fetch_add(fileCount, std::memory_order_relaxed);
      ++listedCount_;
    }
    // Last: the walk takes a task listed without the mutex.
    task->state = DirectoryState::Listed;
  }

  // `pattern` is the copy of settings.pattern a content search scans with.
  void DoChunk(Chunk& chunk, const ScanSettings& settings, const TRegexp* pattern, std::size_t me) {
    Task& task = *chunk.task;
    for (std::size_t i = chunk.begin; i < chunk.end; ++i) {
      if (task.passed.load(std::memory_order_acquire) || stop_) break;
      FileWork& work = task.files[i];
      unsigned char queued = Queued;
      if (!work.state.compare_exchange_strong(queued, Working, std::memory_order_acq_rel)) {
        continue;  // taken over by the walk
      }
      // A scan may be long: the stop must reach it. A look-up is short.
      // Noted before the stop is looked at, as the stop sets itself before it looks at the
      // notes: one of the two sees the other.
      if (content_) {
        current_[me].store(&work);
        if (stop_.load()) work.cancel.store(true, std::memory_order_relaxed);
      }
      bool made = false;
      try {
        made = DoFile(task, i, work, settings, pattern);
      } catch (const std::bad_alloc&) {
        made = false;  // left to the walk
      }
      if (content_) current_[me].store(nullptr);
      unsigned char working = Working;
      if (made) {
        work.bytes = work.result.scan.Bytes();
        const std::int64_t now =
            bytes_.fetch_add(std::int64_t(work.bytes), std::memory_order_relaxed) +
            std::int64_t(work.bytes);
        std::int64_t peak = peakBytes_.load(std::memory_order_relaxed);
        while (now > peak && !peakBytes_.compare_exchange_weak(peak, now)) {
        }
        if (!work.state.compare_exchange_strong(working, Ready, std::memory_order_acq_rel)) {
          bytes_.fetch_sub(std::int64_t(work.bytes), std::memory_order_relaxed);
        }
      } else {
        work.result.scan = {};
        work.state.compare_exchange_strong(working, Failed, std::memory_order_acq_rel);
      }
      // The walk may wait for it.
      if (walkWaitsFor_.load() == &work) {
        { std::lock_guard lock(mutex_); }
        listed_.notify_all();
      }
      // Passed while it was made: nobody takes it any more.
      if (task.passed.load(std::memory_order_acquire)) Pass(work);
    }
    EndChunk(task);
    chunk.task.reset();
  }

  bool DoFile(Task& task, std::size_t i, FileWork& work, const ScanSettings& settings,
              const TRegexp* pattern) {
    ReadAheadResult& result = work.result;
    result.settings = settings;
    // Read before the file is reached: whatever the program did up to that count, the work
    // sees.
    result.changes = changes_.load(std::memory_order_acquire);
    result.made = std::chrono::steady_clock::now();
    if (!content_) {
      return source_.LookUp(*task.directory, *task.listing, i, result.details, result.stamp);
    }
    std::unique_ptr<InputFile> input =
        source_.Open(*task.directory, *task.listing, i, result.details, result.stamp);
    if (!input) return false;
    work.size.store(result.details.size);
    ScanSettings scanning = settings;
    scanning.pattern = pattern;
    return RecordScan(*input, scanning, result.scan, work.cancel, maxResultBytes_);
  }

  // A chunk of `task` is done: once all are, its directory and, when the walk has passed it,
  // its files go.
  void EndChunk(Task& task) {
    bool last = false;
    {
      std::lock_guard lock(mutex_);
      last = --task.chunksLeft == 0;
      if (last) EndFiles(task);
    }
    if (last) listed_.notify_all();  // the walk may wait for them
  }

  // Called with the mutex held: every chunk of `task` is done.
  void EndFiles(Task& task) {
    task.directory.reset();
    if (task.passed.load(std::memory_order_acquire)) TakeFiles(task).reset();
  }

  // Lets go of a file's result the walk will not take; the walk and a worker may both try.
  void Pass(FileWork& work) {
    work.cancel.store(true, std::memory_order_relaxed);
    unsigned char expected = Queued;
    if (work.state.compare_exchange_strong(expected, Taken, std::memory_order_acq_rel)) return;
    expected = Ready;
    if (work.state.compare_exchange_strong(expected, Taken, std::memory_order_acq_rel)) {
      bytes_.fetch_sub(std::int64_t(work.bytes), std::memory_order_relaxed);
      work.result.scan = {};
    }
  }

  // The walk is done with `task`'s files: those no worker holds go now, the rest with the
  // last chunk.
  void FreeFiles(const TaskPointer& task) {
    if (!task) return;
    task->passed.store(true, std::memory_order_release);
    std::unique_ptr<FileWork[]> files;
    DirectoryPointer directory;
    // Files looked up with their listing are the walk's alone once it has taken them.
    if (task->chunkCount == 0 && task->state != DirectoryState::Listing) {
      files = std::move(task->files);
    } else {
      std::lock_guard lock(mutex_);
      if (task->chunksLeft == 0) {
        files = TakeFiles(*task);
        directory = std::move(task->directory);
      }
    }
    // A search of names holds nothing more in them: they go with the next batch the workers
    // free. The results of a scan go now, as they are bounded only while they are counted.
    if (files && !content_) Release(std::move(files), toClose_.files);
    if (directory) Release(std::move(directory), toClose_.directories);
  }

  // Puts `item` into the walk's batch of what the workers free, and hands the batch to them
  // once it is full; with no worker left, the walk frees it itself.
  template <class Item>
  void Release(Item&& item, std::vector<std::decay_t<Item>>& into) {
    into.push_back(std::move(item));
    if (toClose_.tasks.size() + toClose_.files.size() + toClose_.directories.size() < kCloseBatch) {
      return;
    }
    {
      std::lock_guard lock(mutex_);
      if (workersLeft_ > 0) {
        if (closing_.Empty()) {
          std::swap(closing_, toClose_);
        } else {
          toClose_.MoveInto(closing_);
        }
        return;
      }
    }
    toClose_.Clear();  // no worker is left to do it
  }

  // Called with the mutex held: the task's files, out of the window's bytes.
  std::unique_ptr<FileWork[]> TakeFiles(Task& task) {
    if (!task.files) return nullptr;
    for (std::size_t i = 0; i < task.fileCount; ++i) {
      if (task.files[i].state.load(std::memory_order_acquire) == Ready) Pass(task.files[i]);
    }
    return std::move(task.files);
  }

  ReadAheadSource& source_;
  const std::string pattern_;
  const bool subdirectories_;
  const bool content_;
  const std::size_t descriptors_;
  const std::atomic<std::uint64_t>& changes_;
  const ReadAheadLimits limits_;

  mutable std::mutex mutex_;
  std::condition_variable work_;    // workers wait for work
  std::condition_variable listed_;  // the walk waits for a listing under way
  std::atomic<bool> stop_{false};   // set under the mutex
  ScanSettings settings_;           // guarded
  // The copy of settings_.pattern the workers scan with, guarded.
  std::shared_ptr<const TRegexp> scanPattern_;
  std::function<bool()> whileWaiting_;  // the walk's
  std::atomic<unsigned> settingsVersion_{0};
  const std::size_t maxResultBytes_;
  std::deque<TaskPointer> filesWork_;  // directories with files to hand out, listed first first
  std::size_t idle_ = 0;               // workers waiting for work
  // Some of them wait for room in the window: set under the mutex, looked at without it.
  std::atomic<bool> waitingForRoom_{false};
  // The directories known and not listed yet, in the walk's order: a directory listed gives
  // its place to its children, which come right after it in that order.
  Frontier frontier_;
  // Listed by workers and not yet come to, and their files. Atomic, since a task never come to
  // gives its counts back wherever it goes.
  std::atomic<std::size_t> aheadDirectories_{0};
  std::atomic<std::size_t> aheadFiles_{0};
  std::uint64_t listedCount_ = 0;
  std::atomic<std::uint64_t> taken_{0};
  // Each worker's file under way, by the order the workers began in.
  std::unique_ptr<std::atomic<FileWork*>[]> current_;
  std::size_t currentCount_ = 0;
  std::size_t workersSeen_ = 0;  // guarded, as the next
  std::size_t workersLeft_ = 0;  // running or still to start
  bool leftBehind_ = false;      // guarded: the stop left the workers running to end alone
  std::atomic<FileWork*> walkWaitsFor_{nullptr};  // a scan under way the walk waits for
  // Directories open for reading ahead, shared with the deleters of their descriptors.
  std::shared_ptr<std::atomic<std::size_t>> openCount_ =
      std::make_shared<std::atomic<std::size_t>>(0);
  std::atomic<std::size_t>& openDirectories_ = *openCount_;
  std::atomic<std::int64_t> bytes_{0};
  std::atomic<std::int64_t> peakBytes_{0};
  std::vector<Frame> walk_;  // the walk's own
  // Directories the walk is done with: its own batch, and those handed to the workers.
  Released toClose_;
  Released closing_;  // guarded
  std::vector<std::thread> threads_;
};

// A chain of tasks, each held only by the one above, goes one by one, not recursively, however
// deep. The window's counts are given back for one never come to.
ReadAhead::State::Task::~Task() {
  if (ahead) {
    owner.aheadDirectories_.fetch_sub(1, std::memory_order_relaxed);
    owner.aheadFiles_.fetch_sub(fileCount, std::memory_order_relaxed);
  }
  std::vector<TaskPointer> rest = std::move(children);
  while (!rest.empty()) {
    TaskPointer next = std::move(rest.back());
    rest.pop_back();
    if (next && next.use_count() == 1) {
      // A worker may still find a waiting one among the directories known and begin it:
      // whoever marks it first has it. One being listed is left to the worker that lists it.
      DirectoryState state = DirectoryState::Waiting;
      if (!next->state.compare_exchange_strong(state, DirectoryState::Failed) &&
          state == DirectoryState::Listing) {
        continue;
      }
      for (TaskPointer& child : next->children) rest.push_back(std::move(child));
      next->children.clear();
    }
  }
}

ReadAhead::ReadAhead(ReadAheadSource& source, std::string_view directory, std::string pattern,
                     bool subdirectories, const ScanSettings& settings, unsigned workers,
                     std::size_t descriptors, const std::atomic<std::uint64_t>& changes,
                     ReadAheadLimits limits)
    : state_(std::make_shared<State>(source, std::move(pattern), subdirectories, settings,
                                     descriptors, changes, limits)) {
  (void)directory;  // the walk names it when it asks for its listing
  state_->Seed();
  state_->Start(workers);
}

ReadAhead::~ReadAhead() {
  state_->Stop();
}

bool ReadAhead::LeftBehindEnded(std::chrono::milliseconds within) {
  LeftBehind& left = WorkersLeftBehind();
  std::unique_lock lock(left.mutex);
  return left.ended.wait_for(lock, within, [&] { return left.running == 0; });
}

void ReadAhead::WhileWaiting(std::function<bool()> whileWaiting) {
  state_->WhileWaiting(std::move(whileWaiting));
}

void ReadAhead::Enter(std::string_view name) {
  state_->Enter(name);
}
void ReadAhead::Leave() {
  state_->Leave();
}
TakenListing ReadAhead::Listing(std::string_view path) {
  return state_->Listing(path);
}
const ReadAheadResult* ReadAhead::Take(std::string_view name) {
  return state_->Take(name);
}
void ReadAhead::FilesDone() {
  state_->FilesDone();
}
void ReadAhead::Retune(const ScanSettings& settings) {
  state_->Retune(settings);
}
void ReadAhead::Finish() {
  state_->Stop();
}
ReadAheadCounts ReadAhead::Counts() const {
  return state_->Counts();
}

}  // namespace trovix
