// The workers of a read-ahead and the tree of directories they share with the walk, carrying
// out what ReadAheadPlan decides. One mutex guards the tree's states, the queues of work and
// the window's counts; workers wait for work on one condition variable, the walk for a listing
// or chunk under way on another. A file's result is handed over through its own atomic state,
// so that neither side takes the mutex per file.
#include "ReadAhead.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <iterator>
#include <list>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>

#include "SpinningMutex.h"
#include "platform/dos/EntryOrder.h"

namespace trovix {
namespace {

// Refreshing: a result made already, looked at again by a worker; the walk does not wait for
// it, but looks at the file itself, as one job would.
enum FileState : unsigned char { Queued, Working, Ready, Failed, Taken, Refreshing };
enum class DirectoryState : unsigned char { Waiting, Listing, Listed, Failed };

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

std::shared_ptr<const TRegexp> CopyOf(const TRegexp* pattern) {
  return pattern ? std::make_shared<const TRegexp>(*pattern) : nullptr;
}

struct FileWork {
  std::atomic<unsigned char> state{Queued};
  std::atomic<bool> cancel{false};  // the walk has passed it: a scan under way gives up
  // The size of a file being scanned, once it is open: the walk waits for the scan of a small
  // one rather than scanning it again.
  std::atomic<std::uint64_t> size{std::uint64_t(-1)};
  ReadAheadResult result;
  std::size_t bytes = 0;
};

// The work of a run of a directory's files, made when a worker or the walk first comes to it.
// Guarded by the state's mutex, but for a directory whose files were looked up with its
// listing, which is the walk's alone once published.
struct FileBlock {
  std::unique_ptr<FileWork[]> files;
  std::size_t busy = 0;  // chunks handed out in it and not ended
  bool passed = false;   // by the walk: it goes once no chunk is left in it
};

}  // namespace

// Shared by the walk's side and every worker: a worker left behind by the stop keeps it, and
// everything it may still touch, until it ends.
class ReadAhead::State : public std::enable_shared_from_this<ReadAhead::State> {
 public:
  struct DirectoryNode;
  using NodePointer = std::shared_ptr<DirectoryNode>;
  // A place in the walk's order: a directory known and not listed yet; where every call is a
  // round trip, the files of a listed one still to hand out, which come before its children;
  // or where the children of a listed one that found no room among the known yet would go.
  enum class PlaceKind : unsigned char { Directory, Files, Children };
  struct Place {
    std::weak_ptr<DirectoryNode> node;
    PlaceKind kind = PlaceKind::Directory;
  };
  using Frontier = std::list<Place>;
  using DirectoryPointer = std::shared_ptr<const AheadDirectory>;

  // A directory the walk will come to, made when its parent's listing showed it; its children
  // are made when it is listed. The tree lives as long as the walk may still come to it:
  // parents own children, the walk owns the path it is in.
  struct DirectoryNode {
    explicit DirectoryNode(State& owner) : owner(owner) {}
    ~DirectoryNode();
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
    std::uint64_t listedAt = 0;           // and the directories the walk had entered
    std::unique_ptr<FileBlock[]> blocks;  // one for each blockSize of the listing's files
    std::size_t blockSize = 0;
    std::size_t fileCount = 0;
    std::size_t chunkCount = 0;         // guarded, as the next four
    std::size_t nextChunk = 0;          // the first not handed out yet
    std::size_t chunksLeft = 0;         // not done yet
    std::size_t inFlight = 0;           // handed out and not done yet
    bool heldBack = false;              // a chunk waits for the walk to come nearer
    std::vector<NodePointer> children;  // written before it is Listed, then the walk's
    // Guarded: places of children that found no room among the directories known yet, in the
    // walk's order; they go in before the node's Children place as room comes.
    Frontier roomless;
    bool ahead = false;  // guarded: counted in the window
    // Listed by the walk itself, so made on the walk's thread: it goes there too.
    bool byWalk = false;
    bool placed = false;  // guarded: in the frontier, at `place`
    Frontier::iterator place;
    std::atomic<bool> passed{false};  // the walk's files pass of it is over
    // A worker reads it again to tell whether its listing still holds, before the walk comes;
    // `changes` and `made` are then its, until the walk has waited for it.
    std::atomic<bool> refreshing{false};
    std::atomic<bool> reached{false};    // the walk has come to it
    std::atomic<std::size_t> walkAt{0};  // the walk's place among its files
  };

  // What the walk is done with, for the workers to free: freeing a directory's node, its
  // listing and its files, and closing its descriptor, cost the walk more than a small
  // directory's entries.
  struct Released {
    std::vector<NodePointer> nodes;
    std::vector<std::unique_ptr<FileWork[]>> files;
    std::vector<std::unique_ptr<FileBlock[]>> blocks;
    std::vector<DirectoryPointer> directories;
    std::size_t Size() const {
      return nodes.size() + files.size() + blocks.size() + directories.size();
    }
    bool Empty() const { return Size() == 0; }
    void Clear() {
      nodes.clear();
      files.clear();
      blocks.clear();
      directories.clear();
    }
    // Moves everything into `to`.
    void MoveInto(Released& to) {
      for (NodePointer& node : nodes) to.nodes.push_back(std::move(node));
      for (auto& array : files) to.files.push_back(std::move(array));
      for (auto& array : blocks) to.blocks.push_back(std::move(array));
      for (DirectoryPointer& directory : directories)
        to.directories.push_back(std::move(directory));
      Clear();
    }
  };

  struct Chunk {
    NodePointer node;
    std::size_t begin = 0;
    std::size_t end = 0;
    bool refresh = false;     // results made already, looked at again: marked Refreshing
    DirectoryPointer listed;  // or the directory whose listing is read again
  };
  static constexpr std::size_t kNoChunk = std::size_t(-1);
  static constexpr std::size_t kHeldBack = std::size_t(-2);  // none may be handed out yet

  // The walk's place: for each directory it is in, its node (none when not read ahead) and
  // how far its children have been matched.
  struct Frame {
    NodePointer node;
    std::size_t nextChild = 0;
    std::size_t slot = std::size_t(-1);  // its place among its parent's children
    std::size_t nextFile = 0;
    // The block of files the walk is in, and the first it has not passed yet.
    std::size_t block = std::size_t(-1);
    FileWork* files = nullptr;
    std::size_t firstHeld = 0;
    // For a search of names, the files the walk has looked up, or seen looked up, up to here.
    std::size_t completedTo = 0;
    // Nobody read it ahead: the walk's file system lists it, and the read-ahead learns after
    // (ListedByWalk) what it holds.
    bool walkLists = false;
  };

  State(ReadAheadSource& source, std::string pattern, bool subdirectories,
        const ScanSettings& settings, const ReadAheadPlan& plan,
        const std::atomic<std::uint64_t>& changes, const Clock& clock)
      : source_(source),
        pattern_(std::move(pattern)),
        subdirectories_(subdirectories),
        plan_(plan),
        content_(plan.Mode().content),
        descriptors_(plan.Descriptors()),
        changes_(changes),
        clock_(clock),
        settings_(settings),
        scanPattern_(CopyOf(settings.pattern)) {}

  // Stop has run: no thread but a left-behind worker's holds the state now, and whoever lets
  // go of it last frees what is left.
  ~State() { TearDown(); }

  void Start(unsigned workers) {
    threads_.reserve(workers);
    current_ = std::make_unique<std::atomic<FileWork*>[]>(workers);
    currentCount_ = workers;
    // The first thread is started here, and it starts the others: starting a thread costs
    // its starter up to a millisecond on a virtual machine. The list of threads changes only
    // under a mutex of its own, so that the walk and the workers never wait on a start.
    {
      std::lock_guard lock(mutex_);
      workersLeft_ = workers;
    }
    std::lock_guard starting(threadsMutex_);
    threads_.emplace_back([this, self = shared_from_this(), workers] {
      for (unsigned i = 1; i < workers; ++i) {
        std::lock_guard starting(threadsMutex_);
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
          std::lock_guard lock(mutex_);
          workersLeft_ -= workers - i;
          walkWakes_.notify_all();
          break;
        }
      }
      Work();
    });
  }

  // The walk's side: stops every worker. Those that end within the policy's leaveBehindAfter
  // are joined; once one has not, all are left to end on their own, holding the state.
  void Stop() {
    std::unique_lock lock(mutex_);
    if (stop_) return;
    stop_ = true;
    // Under the mutex, so that no chunk under way ends and frees its files meanwhile.
    for (std::size_t i = 0; i < currentCount_; ++i) {
      if (FileWork* work = current_[i].load()) work->cancel.store(true, std::memory_order_relaxed);
    }
    work_.notify_all();
    scanWork_.notify_all();
    const bool ended = walkWakes_.wait_for(lock, plan_.Policy().leaveBehindAfter,
                                           [&] { return workersLeft_ == 0; });
    if (!ended) {
      leftBehind_ = true;
      LeftBehind& left = WorkersLeftBehind();
      std::lock_guard count(left.mutex);
      left.running += workersLeft_;
    }
    lock.unlock();
    // Every thread but the first is started by the first, which starts none once the stop is
    // set: the list is complete once its own mutex is had.
    std::lock_guard starting(threadsMutex_);
    for (std::thread& thread : threads_) {
      if (!thread.joinable()) continue;
      if (ended) {
        thread.join();
      } else {
        thread.detach();
      }
    }
    source_.WorkersEnded();
    TearDown();
  }

  // What the walk and the workers shared goes, the queues first, then the tree; under the
  // mutex, as a worker left behind may still publish what it did.
  void TearDown() {
    std::lock_guard lock(mutex_);
    filesWork_.clear();
    for (const Place& place : frontier_) {
      const NodePointer node = place.node.lock();
      if (node && place.kind == PlaceKind::Directory) node->placed = false;
    }
    aged_.clear();
    frontier_.clear();
    closing_.Clear();
    toClose_.Clear();
    while (!walk_.empty()) walk_.pop_back();
  }

  // The walk's side.
  void Seed() { walk_.push_back(Frame{}); }

  void Enter(std::string_view name) {
    // Before anything of the directory is taken: a listing read after it sees every change
    // made before the walk came here.
    entered_.store(entered_.load(std::memory_order_relaxed) + 1, std::memory_order_release);
    Frame& parent = walk_.back();
    Frame child;
    if (parent.node) {
      std::vector<NodePointer>& children = parent.node->children;
      while (parent.nextChild < children.size()) {
        const std::size_t at = parent.nextChild;
        const NodePointer& candidate = children[at];
        const std::string_view known = candidate ? std::string_view(candidate->name) : "";
        if (candidate && known == name) {
          child.node = candidate;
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
    NodePointer done = std::move(walk_.back().node);
    const std::size_t slot = walk_.back().slot;
    walk_.pop_back();
    while (!heldOnPath_.empty() && heldOnPath_.back() >= walk_.size()) heldOnPath_.pop_back();
    heldFrom_ = std::min(heldFrom_, heldOnPath_.size());
    if (!walk_.empty() && walk_.back().node && slot != std::size_t(-1)) {
      walk_.back().node->children[slot].reset();
    }
    FreeFiles(done);
    // The workers free a node listed ahead, many at a time. One the walk listed was made on
    // the walk's thread, as on one job, and goes there as it would: a worker freeing memory
    // of the walk's would hold the lock of the walk's allocations while the walk allocates.
    if (done && !done->byWalk) Release(std::move(done), toClose_.nodes);
    done.reset();
    WakeForRoom();
  }

  TakenListing Listing(std::string_view path) {
    Frame& frame = walk_.back();
    frame.nextFile = 0;
    frame.block = std::size_t(-1);
    frame.files = nullptr;
    frame.firstHeld = 0;
    TakenListing taken;
    bool stale = false;
    if (frame.node) frame.node->reached.store(true);
    if (!frame.node) {
      // Nobody read it ahead, nor may: the walk lists it through its own file system, as one
      // job does, and what lies below is read ahead from that listing (ListedByWalk).
      frame.walkLists = true;
      return taken;
    }
    {
      DirectoryNode& node = *frame.node;
      // A listing a worker is reading again is not waited for: it counts as aged, and the
      // walk's find-first reads the directory itself, as one job would. The mutex, taken once,
      // lets the worker finish taking the directory it reads through.
      if (node.refreshing.load()) {
        std::lock_guard lock(mutex_);
        stale = true;
      }
      // A node listed already is the walk's to take without the mutex: whatever was published
      // with it was written before its state.
      const DirectoryState seen = node.state.load(std::memory_order_acquire);
      if (seen != DirectoryState::Listed && seen != DirectoryState::Failed) {
        std::unique_lock lock(mutex_);
        DirectoryState waiting = DirectoryState::Waiting;
        if (node.state.compare_exchange_strong(waiting, DirectoryState::Listing)) {
          // No worker has begun it: listed here, by the walk.
          DirectoryPointer parent = std::move(node.parent);
          lock.unlock();
          DirectoryPointer directory =
              parent ? OpenCounted([&] { return source_.OpenSubdirectory(*parent, node.name); })
                     : OpenCounted([&] { return source_.OpenDirectory(path); });
          parent.reset();
          ListNode(frame.node, std::move(directory), false);
          taken.byWalk = true;
          lock.lock();
        }
        if (!WalkWait(lock, [&] { return node.state != DirectoryState::Listing; })) return taken;
      }
      // Once listed, only the walk touches the node's share of the window.
      if (node.ahead) {
        node.ahead = false;
        aheadDirectories_.fetch_sub(1, std::memory_order_relaxed);
        aheadFiles_.fetch_sub(node.fileCount, std::memory_order_relaxed);
      }
      if (node.state.load(std::memory_order_relaxed) != DirectoryState::Listed) return taken;
      if (!taken.byWalk) taken_.fetch_add(1, std::memory_order_relaxed);
      if (node.byWalk) {
        // The walk's own, opened at this step: its file system keeps and closes it, as one
        // job's would.
        taken.directory = std::move(node.forWalk);
      } else {
        // Shared, not moved out: the node's reference lets the directory be closed where the
        // node goes, on a worker, rather than on the walk's thread as it leaves the directory.
        taken.directory = node.forWalk;
        if (taken.directory) heldOnPath_.push_back(walk_.size() - 1);
      }
      LetGoHighOnPath();
    }
    // Published before the walk took the mutex above, or by the walk itself.
    Reached(frame);
    taken.listing = frame.node->listing;
    if (!stale) {
      taken.changes = frame.node->changes;
      taken.made = frame.node->made;
      taken.near = plan_.ReadNear(frame.node->listedAt, entered_.load(std::memory_order_relaxed));
    }
    return taken;
  }

  // The walk has the listed node of the directory it is in: the window moves on to it.
  void Reached(Frame& frame) {
    walkFilesLeft_.store(frame.node->fileCount, std::memory_order_relaxed);
    WakeAsWalkMoves();
    frame.completedTo = frame.node->fileCount;
    if (!content_ && frame.node->chunkCount > 0) CompleteFiles(frame);
    WakeForRoom();
  }

  // After the walk's own find-first of `path`, the directory it is in, which filled `record`:
  // a directory nobody read ahead gets a node, made from that very listing, when the plan
  // finds work in it for the workers (subdirectories to read ahead, files to hand out);
  // otherwise it stays the walk's alone, and so does an only subdirectory of it.
  void ListedByWalk(std::string_view path, const FindRecord& record) {
    Frame& frame = walk_.back();
    if (!std::exchange(frame.walkLists, false)) return;
    std::shared_ptr<const AheadListing> listing = source_.ListedByWalk(record, pattern_);
    if (!listing || !plan_.ReadsAheadFrom(subdirectories_ ? listing->subdirectories.size() : 0,
                                          listing->files.size())) {
      return;
    }
    DirectoryPointer directory = OpenCounted([&] { return source_.OpenDirectory(path); });
    if (!directory) return;
    frame.node = std::make_shared<DirectoryNode>(*this);
    frame.node->reached.store(true);
    frame.node->state = DirectoryState::Listing;
    ListNode(frame.node, std::move(directory), false, std::move(listing));
    if (frame.node->state.load(std::memory_order_relaxed) != DirectoryState::Listed) return;
    // The walk's file system holds the directory already; the children waiting to be opened
    // from it hold this one.
    frame.node->forWalk.reset();
    Reached(frame);
  }

  // The nodes of the walk's path keep the directories the walk took from them only for its
  // nearest levels: above those, the walk reopens what it needs itself, as on one job, and a
  // deep tree holds no descriptor for every level it is in.
  void LetGoHighOnPath() {
    const std::size_t kept = plan_.Policy().keptOpenOnPath;
    while (heldFrom_ < heldOnPath_.size() && heldOnPath_[heldFrom_] + kept < walk_.size()) {
      DirectoryNode* above = walk_[heldOnPath_[heldFrom_++]].node.get();
      if (above == nullptr || !above->forWalk) continue;
      // Where every call is a round trip a worker may read the directory again for the walk,
      // under the mutex, until the walk has come to it: long ago for a level so high.
      std::unique_lock lock(mutex_, std::defer_lock);
      if (plan_.Mode().roundTrips) lock.lock();
      DirectoryPointer directory = std::move(above->forWalk);
      if (lock.owns_lock()) lock.unlock();
      Release(std::move(directory), toClose_.directories);
    }
  }

  const ReadAheadResult* Take(std::string_view name) {
    Frame& frame = walk_.back();
    DirectoryNode* node = frame.node.get();
    if (node == nullptr || !node->listing || !node->blocks) return nullptr;
    const std::vector<std::string_view>& files = node->listing->files;
    while (frame.nextFile < files.size() && DeliveredBefore(files[frame.nextFile], name)) {
      if (FileWork* passed = WalkFile(frame)) LetGo(*passed);
      ++frame.nextFile;
    }
    // Where the plan hands files out by the walk's place, it is told that place.
    node->walkAt.store(frame.nextFile, std::memory_order_relaxed);
    if (plan_.Mode().roundTrips) {
      walkFilesLeft_.store(files.size() - frame.nextFile, std::memory_order_relaxed);
      WakeAsWalkMoves();
    }
    if (frame.nextFile >= files.size() || files[frame.nextFile] != name) return nullptr;
    FileWork* const at = WalkFile(frame);
    ++frame.nextFile;
    if (at == nullptr) return nullptr;
    FileWork& work = *at;
    // Files looked up with their listing are the walk's alone once it has taken them: no
    // worker touches them any more.
    if (node->chunkCount == 0) {
      return work.state.load(std::memory_order_acquire) == Ready ? &work.result : nullptr;
    }
    if (plan_.WalkWaitsToTake(Seen(work))) WaitFor(work);
    unsigned char ready = Ready;
    if (work.state.compare_exchange_strong(ready, Taken, std::memory_order_acq_rel)) {
      if (work.bytes != 0) bytes_.fetch_sub(std::int64_t(work.bytes), std::memory_order_relaxed);
      return &work.result;
    }
    LetGo(work);
    return nullptr;
  }

  // The work of the walk's file at its place, in the directory it is in; none when it could
  // not be made. Coming to a new block of files, the walk passes those before it, which go,
  // and makes the block's work unless a worker made it first; for a search of names it looks
  // up what comes next once it reaches what was looked up.
  FileWork* WalkFile(Frame& frame) {
    DirectoryNode& node = *frame.node;
    const std::size_t i = frame.nextFile;
    if (i >= frame.completedTo) CompleteFiles(frame);
    const std::size_t block = i / node.blockSize;
    if (block != frame.block) ReachBlock(frame, block);
    return frame.files == nullptr ? nullptr : &frame.files[i % node.blockSize];
  }

  void ReachBlock(Frame& frame, std::size_t block) {
    DirectoryNode& node = *frame.node;
    frame.block = block;
    // Files looked up with their listing are one block, the walk's alone.
    if (node.chunkCount == 0) {
      frame.files = node.blocks[block].files.get();
      return;
    }
    std::vector<std::unique_ptr<FileWork[]>> passed;
    bool wake = false;
    {
      std::lock_guard lock(mutex_);
      node.walkAt.store(frame.nextFile, std::memory_order_relaxed);
      for (; frame.firstHeld < block; ++frame.firstHeld) {
        if (auto files = PassBlock(node, frame.firstHeld)) passed.push_back(std::move(files));
      }
      frame.files = MakeBlock(node, block);
      if (node.heldBack && idle_ > 0 &&
          plan_.ResumesHandOut(node.nextChunk * plan_.ChunkSize(), frame.nextFile)) {
        node.heldBack = false;
        wake = true;
      }
    }
    if (wake) {
      work_.notify_all();
      scanWork_.notify_all();
    }
    // The passed blocks go now, not in the workers' batches: a batch of whole blocks would hold
    // as many files again as the window.
  }

  // Called with the mutex held: the work of `node`'s block, made now if nobody made it yet;
  // none when there is no memory for it.
  FileWork* MakeBlock(DirectoryNode& node, std::size_t block) {
    FileBlock& at = node.blocks[block];
    if (!at.files && !at.passed) {
      const std::size_t begin = block * node.blockSize;
      const std::size_t size = std::min(node.blockSize, node.fileCount - begin);
      at.files.reset(new (std::nothrow) FileWork[size]);
    }
    return at.files.get();
  }

  // Called with the mutex held: the walk has passed `node`'s block; its work goes once no
  // chunk is left in it (returned when that is now, for the caller to free).
  std::unique_ptr<FileWork[]> PassBlock(DirectoryNode& node, std::size_t block) {
    FileBlock& at = node.blocks[block];
    at.passed = true;
    if (at.busy > 0 || !at.files) return nullptr;
    const std::size_t begin = block * node.blockSize;
    const std::size_t size = std::min(node.blockSize, node.fileCount - begin);
    for (std::size_t i = 0; i < size; ++i) {
      if (at.files[i].state.load(std::memory_order_acquire) == Ready) LetGo(at.files[i]);
    }
    return std::move(at.files);
  }

  // A file's work, in a block made already.
  static FileWork& FileAt(DirectoryNode& node, std::size_t i) {
    return node.blocks[i / node.blockSize].files[i % node.blockSize];
  }

  // Waits for a worker's work on a file while that costs less than doing it again: a scan
  // under way of a small file. Where each call is a round trip, the walk also waits for a file
  // to be begun rather than make its own calls, while a worker is left to begin it: for a
  // scan, one that is free or soon free.
  void WaitFor(FileWork& work) {
    std::unique_lock lock(mutex_);
    walkWaitsFor_.store(&work);
    // A worker that found nothing to do is told of this file at once.
    if (plan_.Mode().roundTrips && work.state.load() == Queued && idle_ > 0) work_.notify_one();
    for (;;) {
      const bool scanRoom = !plan_.ScansFull(Window()) && WorkerSoonFree();
      if (!plan_.WalkWaitsFor(Seen(work), scanRoom, workersLeft_ > 0) || stop_) break;
      // Told when the work is done; where each call is a round trip, a worker beginning it is
      // not told.
      const std::chrono::milliseconds most =
          plan_.Mode().roundTrips ? plan_.Policy().idleWait : std::chrono::milliseconds::max();
      if (!WalkWaitAWhile(lock, most)) break;
    }
    walkWaitsFor_.store(nullptr);
  }

  // Called with the mutex held: whether a worker is free, or opening or scanning a small file.
  // A file a worker notes stays until it ends its chunk, which takes the mutex.
  bool WorkerSoonFree() const {
    if (idle_ > 0) return true;
    for (std::size_t i = 0; i < currentCount_; ++i) {
      const FileWork* work = current_[i].load();
      if (plan_.SoonFree(work == nullptr ? 0 : work->size.load())) return true;
    }
    return false;
  }

  void FilesDone() {
    Frame& frame = walk_.back();
    if (!frame.node) return;
    frame.node->passed.store(true, std::memory_order_release);
    walkFilesLeft_.store(0, std::memory_order_relaxed);
    FreeFiles(frame.node);
    WakeForRoom();
  }

  void SetKeepAlive(std::function<bool()> keepAlive) { keepAlive_ = std::move(keepAlive); }

  // The walk waits to be woken until `done`, with the mutex `lock` holds, and lets its
  // messages through every walkPumpEvery meanwhile, without the mutex. False when the walk
  // gave the wait up then (the search is over): a worker held in a request that does not
  // return keeps neither Stop nor Ctrl+C from it.
  template <class Done>
  bool WalkWait(std::unique_lock<SpinningMutex>& lock, Done done) {
    while (!done()) {
      if (!keepAlive_) {
        walkWakes_.wait(lock);
      } else if (!walkWakes_.wait_for(lock, plan_.Policy().walkPumpEvery, done)) {
        lock.unlock();
        const bool goOn = keepAlive_();
        lock.lock();
        if (!goOn) return false;
      }
    }
    return true;
  }

  // The walk waits to be woken once, for at most `most`, letting its messages through as
  // WalkWait does; false when it gave the wait up.
  bool WalkWaitAWhile(std::unique_lock<SpinningMutex>& lock, std::chrono::milliseconds most) {
    if (!keepAlive_) {
      if (most == std::chrono::milliseconds::max()) {
        walkWakes_.wait(lock);
      } else {
        walkWakes_.wait_for(lock, most);
      }
      return true;
    }
    const std::chrono::milliseconds slice = std::min(most, plan_.Policy().walkPumpEvery);
    if (walkWakes_.wait_for(lock, slice) == std::cv_status::timeout) {
      lock.unlock();
      const bool goOn = keepAlive_();
      lock.lock();
      return goOn;
    }
    return true;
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
            refreshed_.load(std::memory_order_relaxed),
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
    walkWakes_.notify_all();  // the walk may wait for chunks nobody else is left to do, or stop
  }

  // Once the stop is set, a worker calls on neither the source nor the walk's count of
  // changes again: the search that lent them may be over.
  void WorkOn(std::size_t me) {
    // A worker that only scans takes resources of its own for that where the source has them
    // (its own descriptor table), and then lists nothing; otherwise it works as any other.
    const bool scansOnly = !stop_ && plan_.ScansOnly(me) && source_.OwnResourcesForOpen();
    if (scansOnly) scanners_.fetch_add(1, std::memory_order_relaxed);
    ScanSettings settings;
    std::shared_ptr<const TRegexp> pattern;
    unsigned version = ~0u;
    Released closing;
    for (;;) {
      if (stop_) return;
      source_.BeforeWork();
      NodePointer list;
      Chunk chunk;
      bool wakeAnother = false;
      bool wakeScanner = false;
      {
        std::unique_lock lock(mutex_);
        for (;;) {
          if (stop_) return;
          if (!scansOnly) std::swap(closing, closing_);
          if (!closing.Empty() || NextWork(list, chunk, !scansOnly) || NextRefresh(chunk)) break;
          idle_.fetch_add(1, std::memory_order_relaxed);
          if (scansOnly) {
            idleScanners_.fetch_add(1, std::memory_order_relaxed);
            scanWork_.wait_for(lock, plan_.Policy().idleWait);
            idleScanners_.fetch_sub(1, std::memory_order_relaxed);
          } else {
            work_.wait_for(lock, plan_.Policy().idleWait);
          }
          idle_.fetch_sub(1, std::memory_order_relaxed);
        }
        if (chunk.node && settingsVersion_.load(std::memory_order_relaxed) != version) {
          settings = settings_;
          pattern = scanPattern_;
          version = settingsVersion_.load(std::memory_order_relaxed);
        }
        // Waking a thread costs more than a small directory's work: another is woken only
        // while work is left over for it, one that only scans for files.
        const std::size_t idleScanners = idleScanners_.load(std::memory_order_relaxed);
        wakeScanner = idleScanners > 0 && !filesWork_.empty();
        wakeAnother =
            plan_.WakesAnother(idle_ - idleScanners, frontier_.size() + filesWork_.size());
      }
      if (wakeScanner) scanWork_.notify_one();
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
        ListNode(std::move(list), std::move(directory), true);
      } else {
        if (chunk.refresh) {
          DoRefresh(chunk);
        } else {
          DoChunk(chunk, settings, pattern.get(), me);
        }
      }
    }
  }

  // How full the window is now.
  ReadAheadWindow Window() const {
    return {aheadDirectories_.load(std::memory_order_relaxed),
            aheadFiles_.load(std::memory_order_relaxed),
            openDirectories_.load(std::memory_order_relaxed),
            bytes_.load(std::memory_order_relaxed), walkFilesLeft_.load(std::memory_order_relaxed)};
  }

  static FileInWork Seen(const FileWork& work) {
    const unsigned char state = work.state.load();
    return {state == Queued, state == Working, work.size.load()};
  }

  // The next work, taken under the mutex: a directory to list, or files of one listed, in the
  // order the plan gives; the directories known gone or passed over are forgotten on the way.
  // A worker that only scans (not `mayList`) takes files alone; while there are such workers,
  // the others list first, as only they can.
  bool NextWork(NodePointer& list, Chunk& chunk, bool mayList) {
    const ReadAheadWindow window = Window();
    // A worker that finds no work for lack of room sleeps until the walk has made a good part
    // of the window free again, not at every step it takes.
    if (!plan_.RoomToList(window) || plan_.ScansFull(window)) {
      waitingForRoom_.store(true, std::memory_order_relaxed);
    }
    const NextWorkOrder order = plan_.NextWork(window);
    const bool listsFirst = mayList && scanners_.load(std::memory_order_relaxed) > 0;
    if (order.chunkFirst && !listsFirst && TakeChunk(chunk)) return true;
    if (order.scanKnown && mayList) {
      KnownScan scan(plan_, window);
      for (auto at = frontier_.begin(); at != frontier_.end();) {
        NodePointer node = at->node.lock();
        if (!node) {
          at = frontier_.erase(at);
          continue;
        }
        if (at->kind == PlaceKind::Children) {
          if (node->roomless.empty()) {
            at = frontier_.erase(at);
            continue;
          }
          // Room has come for more of them: they go in here, in the walk's order.
          const std::size_t room =
              plan_.Places(frontier_.size(), node->roomless.size(), false).count;
          if (room > 0) {
            auto end = node->roomless.begin();
            std::advance(end, std::ptrdiff_t(room));
            auto first = node->roomless.begin();
            for (auto child = first; child != end; ++child) SetPlace(child);
            frontier_.splice(at, node->roomless, first, end);
            at = first;
            continue;
          }
          if (scan.AtDirectory(true, false) == KnownScan::Step::StopHere) break;
          ++at;
          continue;
        }
        if (at->kind == PlaceKind::Files) {
          const std::size_t nextFile = node->nextChunk * plan_.ChunkSize();
          const std::size_t walkAt = node->walkAt.load(std::memory_order_relaxed);
          if (scan.AtFiles(node->reached.load(), nextFile, walkAt) == KnownScan::Step::Pass) {
            ++at;
            continue;
          }
          const std::size_t next = HandOut(*node);
          if (next == kNoChunk) {
            at = frontier_.erase(at);
            continue;
          }
          if (next == kHeldBack) {
            ++at;
            continue;
          }
          if (node->nextChunk == node->chunkCount) frontier_.erase(at);
          chunk.node = std::move(node);
          SetChunk(chunk, next);
          return true;
        }
        const DirectoryState state = node->state.load();
        const bool wanted = state == DirectoryState::Waiting || state == DirectoryState::Listing;
        // A node begun is its worker's: its parent is looked at only while it waits.
        const bool waiting = state == DirectoryState::Waiting && node->parent;
        const KnownScan::Step step = scan.AtDirectory(wanted, waiting);
        if (step == KnownScan::Step::Forget) {
          node->placed = false;  // passed over by the walk
          at = frontier_.erase(at);
          continue;
        }
        if (step == KnownScan::Step::StopHere) break;
        DirectoryState expected = DirectoryState::Waiting;
        if (step == KnownScan::Step::Begin &&
            node->state.compare_exchange_strong(expected, DirectoryState::Listing)) {
          list = std::move(node);
          return true;
        }
        ++at;
      }
    }
    return order.chunkLast && TakeChunk(chunk);
  }

  // Called with the mutex held, when no other work is left within the window: the results
  // nearest the walk, not taken yet, that have aged so far that the walk would have to look at
  // their files again; they are marked Refreshing meanwhile.
  bool NextRefresh(Chunk& chunk) {
    if (!plan_.Mode().roundTrips) return false;
    const std::chrono::steady_clock::time_point now = clock_.Now();
    const std::size_t most = plan_.MostFilesAhead();
    std::size_t seen = 0;
    for (auto at = aged_.begin(); at != aged_.end() && seen < most;) {
      NodePointer node = at->lock();
      const bool reached = node && node->reached.load();
      if (!node || node->passed.load(std::memory_order_acquire) ||
          (reached && node->chunkCount == 0)) {
        at = aged_.erase(at);
        continue;
      }
      if (!reached && !node->refreshing.load() && plan_.RefreshDue(now - node->made)) {
        // The walk marks it reached before it looks whether a worker reads it again, and a
        // worker marks it so before it looks whether the walk has come: one sees the other.
        // Only then is the directory kept for the walk this worker's to look at.
        node->refreshing.store(true);
        if (!node->reached.load() && node->forWalk) {
          chunk.listed = node->forWalk;
          chunk.node = std::move(node);
          chunk.refresh = true;
          return true;
        }
        node->refreshing.store(false);
        walkWakes_.notify_all();
      }
      // A node without chunks is the walk's once reached: its files are not looked at here.
      if (node->chunkCount == 0 || !node->directory || !node->blocks) {
        ++at;
        continue;
      }
      std::size_t i = node->reached.load() ? node->walkAt.load(std::memory_order_relaxed) : 0;
      std::size_t picked = 0;
      for (; i < node->fileCount && seen < most && picked < plan_.ChunkSize(); ++i, ++seen) {
        // A chunk lies within one block, whose work is made and not passed.
        const FileBlock& block = node->blocks[i / node->blockSize];
        if (!block.files || block.passed) {
          if (picked > 0) break;
          continue;
        }
        if (picked > 0 && i % node->blockSize == 0) break;
        FileWork& work = FileAt(*node, i);
        unsigned char ready = Ready;
        const bool due = work.state.load(std::memory_order_acquire) == Ready &&
                         work.result.stamp.plain && plan_.RefreshDue(now - work.result.made);
        if (!due || !work.state.compare_exchange_strong(ready, Refreshing)) {
          if (picked > 0) break;  // a chunk is a run of files marked here
          continue;
        }
        if (picked++ == 0) chunk.begin = i;
        chunk.end = i + 1;
      }
      if (picked > 0) {
        ++node->chunksLeft;  // the files stay until it is done
        ++node->inFlight;
        ++node->blocks[chunk.begin / node->blockSize].busy;
        chunk.node = std::move(node);
        chunk.refresh = true;
        return true;
      }
      ++at;
    }
    return false;
  }

  // Looks at each file of a refresh chunk again: a search of names takes its look-up anew, a
  // scan is kept while the file's stamp is the one it was made of; otherwise the walk does it.
  void DoRefresh(Chunk& chunk) {
    DirectoryNode& node = *chunk.node;
    if (chunk.listed) {
      // After the stop the walk's count of changes may be gone: nothing holds then anyway.
      const std::uint64_t changes = stop_ ? 0 : changes_.load(std::memory_order_acquire);
      const std::chrono::steady_clock::time_point made = clock_.Now();
      const std::uint64_t listedAt = entered_.load(std::memory_order_acquire);
      bool holds = false;
      try {
        holds = !stop_.load() && source_.StillLists(*chunk.listed, *node.listing);
      } catch (const std::bad_alloc&) {
        holds = false;
      }
      chunk.listed.reset();
      {
        std::lock_guard lock(mutex_);
        if (holds) {
          node.changes = changes;
          node.made = made;
          node.listedAt = listedAt;
        }
        node.refreshing.store(false);
      }
      walkWakes_.notify_all();
      chunk.node.reset();
      chunk.refresh = false;
      return;
    }
    for (std::size_t i = chunk.begin; i < chunk.end; ++i) {
      FileWork& work = FileAt(node, i);
      ReadAheadResult& result = work.result;
      const std::uint64_t changes = stop_ ? 0 : changes_.load(std::memory_order_acquire);
      const std::chrono::steady_clock::time_point made = clock_.Now();
      FindRecord details;
      FileStamp stamp;
      bool fresh = false;
      try {
        fresh = !node.passed.load(std::memory_order_acquire) && !stop_.load() &&
                source_.LookUp(*node.directory, *node.listing, i, details, stamp) &&
                (!content_ || stamp == result.stamp);
      } catch (const std::bad_alloc&) {
        fresh = false;
      }
      if (fresh) {
        result.details.attributes = details.attributes;
        result.details.time = details.time;
        result.details.date = details.date;
        result.details.size = details.size;
        result.stamp = stamp;
        result.changes = changes;
        result.made = made;
        refreshed_.fetch_add(1, std::memory_order_relaxed);
      }
      unsigned char working = Refreshing;
      if (!fresh && work.bytes != 0) {
        bytes_.fetch_sub(std::int64_t(work.bytes), std::memory_order_relaxed);
        work.bytes = 0;
        result.scan = {};
      }
      work.state.compare_exchange_strong(working, fresh ? Ready : Failed,
                                         std::memory_order_acq_rel);
      FileDone(node, work);
    }
    EndChunk(node, chunk.begin);
    chunk.node.reset();
    chunk.refresh = false;
  }

  // Called with the mutex held: the next chunk of files to work on, from the directory listed
  // first among those with files not handed out yet.
  bool TakeChunk(Chunk& chunk) {
    for (auto at = filesWork_.begin(); at != filesWork_.end();) {
      const NodePointer& node = *at;
      const std::size_t next = HandOut(*node);
      if (next == kNoChunk) {
        at = filesWork_.erase(at);
        continue;
      }
      if (next == kHeldBack) {
        ++at;
        continue;
      }
      chunk.node = node;
      if (node->nextChunk == node->chunkCount) filesWork_.erase(at);
      SetChunk(chunk, next);
      return true;
    }
    return false;
  }

  // Called with the mutex held: hands out `node`'s next chunk, making its block's work when
  // nobody has yet; none when all are out (the chunks of a node the walk has passed are given
  // up), or held back while the chunk lies too far past the walk's place. Throws when there
  // is no memory for the block.
  std::size_t HandOut(DirectoryNode& node) {
    if (node.passed.load(std::memory_order_relaxed)) {
      const std::size_t dropped = node.chunkCount - node.nextChunk;
      node.nextChunk = node.chunkCount;
      if (dropped > 0) {
        node.chunksLeft -= dropped;
        if (node.chunksLeft == 0) EndFiles(node);
      }
      return kNoChunk;
    }
    for (;;) {
      if (node.nextChunk >= node.chunkCount) return kNoChunk;
      const std::size_t begin = node.nextChunk * plan_.ChunkSize();
      FileBlock& block = node.blocks[begin / node.blockSize];
      if (block.passed) {
        // The walk is past it: nobody needs its files any more.
        ++node.nextChunk;
        if (--node.chunksLeft == 0) EndFiles(node);
        continue;
      }
      if (!plan_.MayHandOut(begin, node.reached.load(),
                            node.walkAt.load(std::memory_order_relaxed))) {
        node.heldBack = true;
        return kHeldBack;
      }
      if (!MakeBlock(node, begin / node.blockSize)) throw std::bad_alloc();
      ++block.busy;
      ++node.inFlight;
      return node.nextChunk++;
    }
  }

  void SetChunk(Chunk& chunk, std::size_t index) const {
    const std::size_t size = plan_.ChunkSize();
    chunk.begin = index * size;
    chunk.end = std::min(chunk.node->fileCount, chunk.begin + size);
  }

  // The walk's side, for a search of names: the files of the directory it comes to are looked
  // up before it goes on, by the walk itself where no worker has begun them, so that the walk
  // takes them all in one step. A look-up is short: waiting for a worker's chunk costs less
  // than looking its files up again. Where each call is a round trip, the walk leaves the
  // chunks to the workers, which wait out many at once, while any worker is left, and takes
  // each file's look-up as it comes. The files are looked up so far past the walk's place as
  // the window allows; the walk looks up the next of them as it reaches them.
  void CompleteFiles(Frame& frame) {
    const NodePointer& node = frame.node;
    frame.completedTo = node->fileCount;  // unless some are held back below
    std::unique_lock lock(mutex_);
    if (plan_.WalkLeavesChunks(workersLeft_ > 0)) return;  // taken file by file (Take)
    node->walkAt.store(frame.nextFile, std::memory_order_relaxed);
    for (;;) {
      std::size_t next = kNoChunk;
      try {
        next = HandOut(*node);
      } catch (const std::bad_alloc&) {
        break;  // the walk looks up the rest itself
      }
      if (next == kHeldBack) frame.completedTo = node->nextChunk * plan_.ChunkSize();
      if (next == kNoChunk || next == kHeldBack) break;
      lock.unlock();
      Chunk chunk;
      chunk.node = node;
      SetChunk(chunk, next);
      DoChunk(chunk, ScanSettings{}, nullptr, 0);
      if (keepAlive_ && !keepAlive_()) return;  // given up: the search is over
      lock.lock();
    }
    WalkWait(lock, [&] { return node->inFlight == 0 || stop_; });
  }

  // Where every call is a round trip, the window is the walk's next few steps: each step it
  // takes may let a worker begin what it will need soon, and a worker left asleep until its
  // wait ends would leave the walk to make those calls itself.
  void WakeAsWalkMoves() {
    if (plan_.Mode().roundTrips && idle_.load(std::memory_order_relaxed) > 0) work_.notify_one();
  }

  // Wakes the workers waiting for room once half the window is free.
  // The walk calls it at every directory, so it looks first without the mutex.
  void WakeForRoom() {
    if (!waitingForRoom_.load(std::memory_order_relaxed) || !plan_.HalfFree(Window())) return;
    bool wake = false;
    {
      std::lock_guard lock(mutex_);
      wake = waitingForRoom_.load(std::memory_order_relaxed) && idle_ > 0;
      if (wake) waitingForRoom_.store(false, std::memory_order_relaxed);
    }
    if (wake) {
      work_.notify_all();
      scanWork_.notify_all();
    }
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
    NodePointer node;
    DirectoryPointer directory;
    std::shared_ptr<const AheadListing> listing;
    std::unique_ptr<FileBlock[]> blocks;
    std::size_t blockSize = 0;
    std::vector<NodePointer> children;
    Frontier placed;      // a place for each child in the directories known
    Frontier filesPlace;  // where every call is a round trip, the place of its files
    std::size_t fileCount = 0;
    bool lookedUp = false;
    bool byWalk = false;  // listed by the walk, which goes to an only subdirectory next
  };

  // Lists `node`'s directory, opened as `directory`, and publishes in one step what the walk
  // and the workers need: its files, its children, the files' work. On failure, or when
  // memory runs out, the node is marked so and the walk does it alone; whoever waits for it
  // is told either way.
  void ListNode(NodePointer node, DirectoryPointer directory, bool ahead,
                std::shared_ptr<const AheadListing> listing = nullptr) {
    Prepared item;
    item.node = std::move(node);
    item.directory = std::move(directory);
    item.listing = std::move(listing);
    item.byWalk = !ahead;
    Prepare(item);
    bool wake = false;
    {
      std::lock_guard lock(mutex_);
      bool published = false;
      if (item.listing) {
        try {
          // Counted before: once published, the walk may take the node at any moment.
          const bool work =
              plan_.Places(0, item.placed.size(), WalkThere(*item.node, ahead)).count > 0 ||
              (!item.lookedUp && item.fileCount > 0);
          Publish(item, ahead);
          published = true;
          wake = idle_ > 0 && work;
        } catch (const std::bad_alloc&) {
        }
      }
      if (!published) {
        DirectoryNode& failed = *item.node;
        failed.children.clear();
        if (failed.placed) {
          frontier_.erase(failed.place);
          failed.placed = false;
        }
        failed.state = DirectoryState::Failed;  // last, as for a node listed
      }
    }
    // What is left of the item goes outside the mutex, with it.
    walkWakes_.notify_all();
    if (wake) work_.notify_one();
  }

  // Outside the mutex: lists the item's directory, makes its children and, for a search of
  // names of a small directory, looks its files up.
  void Prepare(Prepared& item) {
    DirectoryNode& node = *item.node;
    if (stop_) return;  // not listed: the walk that would take it is over
    // Read before the listing: whatever the program changed up to that count, and the walk did
    // before entering that many directories, it shows.
    node.changes = changes_.load(std::memory_order_acquire);
    node.made = clock_.Now();
    node.listedAt = entered_.load(std::memory_order_acquire);
    try {
      if (item.directory && !item.listing) item.listing = source_.List(*item.directory, pattern_);
      if (item.listing) {
        item.fileCount = item.listing->files.size();
        item.lookedUp = plan_.LooksUpWithListing(item.fileCount);
        if (item.fileCount > 0) {
          // Files looked up now make one block; the others' work is made as it is come to.
          item.blockSize = item.lookedUp ? item.fileCount : plan_.BlockSize();
          item.blocks =
              std::make_unique<FileBlock[]>((item.fileCount + item.blockSize - 1) / item.blockSize);
          if (item.lookedUp) item.blocks[0].files = std::make_unique<FileWork[]>(item.fileCount);
        }
        // The only subdirectory of a directory the walk lists is where it goes next: the walk's
        // own file system lists that one, as one job's does (no node, no hand-off).
        if (subdirectories_ && !(item.byWalk && item.listing->subdirectories.size() == 1)) {
          item.children.reserve(item.listing->subdirectories.size());
          for (std::string_view name : item.listing->subdirectories) {
            auto child = std::make_shared<DirectoryNode>(*this);
            child->name.assign(name);
            item.placed.push_back(Place{child});
            item.children.push_back(std::move(child));
          }
        }
      }
    } catch (const std::exception&) {
      item.listing.reset();
      item.blocks.reset();
      item.children.clear();
      item.placed.clear();
      item.filesPlace.clear();
      return;
    }
    if (plan_.FilesInWalkOrder() && item.listing && item.fileCount > 0) {
      try {
        item.filesPlace.push_back(Place{item.node, PlaceKind::Files});
      } catch (const std::bad_alloc&) {
        item.listing.reset();
        return;
      }
    }
    if (!item.lookedUp) return;
    for (std::size_t i = 0; i < item.fileCount; ++i) {
      FileWork& work = item.blocks[0].files[i];
      if (stop_) {
        work.state.store(Failed, std::memory_order_relaxed);
        continue;
      }
      work.result.changes = changes_.load(std::memory_order_acquire);
      work.result.made = clock_.Now();
      const bool made =
          source_.LookUp(*item.directory, *item.listing, i, work.result.details, work.result.stamp);
      work.state.store(made ? Ready : Failed, std::memory_order_relaxed);
    }
  }

  // Called with the mutex held.
  void Publish(Prepared& item, bool ahead) {
    const NodePointer& node = item.node;
    const DirectoryPointer& directory = item.directory;
    const std::size_t fileCount = item.fileCount;
    std::vector<NodePointer>& children = item.children;
    const bool keepOpen = plan_.KeepsOpen(openDirectories_.load(std::memory_order_relaxed));
    const std::size_t chunkCount = plan_.Chunks(fileCount, item.lookedUp);
    // What may fail comes first, so that nothing is half published.
    Frontier& placed = item.placed;
    Frontier roomless;
    if (!keepOpen) {
      placed.clear();
    } else {
      // The walk's own next directory, when it listed this one itself, is left to it; the
      // others take places up to the bound, and the rest wait behind a place of their own.
      const ReadAheadPlan::ChildPlaces places =
          plan_.Places(frontier_.size(), placed.size(), WalkThere(*node, ahead));
      for (std::size_t i = 0; i < places.first; ++i) placed.pop_front();
      if (places.count < placed.size()) {
        auto rest = placed.begin();
        std::advance(rest, std::ptrdiff_t(places.count));
        roomless.splice(roomless.end(), placed, rest, placed.end());
        placed.push_back(Place{node, PlaceKind::Children});
      }
    }
    if (chunkCount > 0 && !plan_.FilesInWalkOrder()) filesWork_.push_back(node);
    // The children take the directory's place in the walk's order, or, for one the walk came
    // to alone, the first place: the walk is there.
    auto at = frontier_.begin();
    if (node->placed) {
      at = frontier_.erase(node->place);
      node->placed = false;
    }
    // Where the plan says so, the files are handed out in the walk's order too.
    if (chunkCount > 0) frontier_.splice(at, item.filesPlace);
    if (keepOpen) {
      // Every child may be opened from this directory, placed or not, by whoever comes first.
      for (const NodePointer& child : children) child->parent = directory;
    }
    for (auto child = placed.begin(); child != placed.end(); ++child) SetPlace(child);
    frontier_.splice(at, placed);
    node->roomless = std::move(roomless);
    node->listing = std::move(item.listing);
    node->blocks = std::move(item.blocks);
    node->blockSize = item.blockSize;
    node->fileCount = fileCount;
    node->chunkCount = chunkCount;
    node->nextChunk = 0;
    node->chunksLeft = chunkCount;
    if (chunkCount > 0) node->directory = directory;
    if (plan_.Mode().roundTrips && (ahead || chunkCount > 0)) aged_.push_back(node);
    // The walk takes the directory with the listing, rather than open it again, while
    // the descriptors allow.
    // The walk takes the directory it lists itself always: it reads it now.
    if (keepOpen || !ahead) node->forWalk = directory;
    node->byWalk = !ahead;
    node->children = std::move(children);
    if (ahead) {
      node->ahead = true;
      aheadDirectories_.fetch_add(1, std::memory_order_relaxed);
      aheadFiles_.fetch_add(fileCount, std::memory_order_relaxed);
      ++listedCount_;
    }
    // Last: the walk takes a node listed without the mutex.
    node->state = DirectoryState::Listed;
  }

  // Whether the walk is at `node` as it is published: it listed it itself, or waits for it.
  static bool WalkThere(const DirectoryNode& node, bool ahead) {
    return !ahead || node.reached.load(std::memory_order_relaxed);
  }

  // Called with the mutex held: the directory place `place` is its node's, among the known.
  static void SetPlace(Frontier::iterator place) {
    if (place->kind != PlaceKind::Directory) return;
    if (NodePointer known = place->node.lock()) {
      known->place = place;
      known->placed = true;
    }
  }

  // `pattern` is the copy of settings.pattern a content search scans with.
  void DoChunk(Chunk& chunk, const ScanSettings& settings, const TRegexp* pattern, std::size_t me) {
    DirectoryNode& node = *chunk.node;
    // One scan state for the whole chunk; no memory for it, and the walk scans the files.
    std::optional<ScanLease> lease;
    if (content_) {
      try {
        lease.emplace();
      } catch (const std::bad_alloc&) {
      }
    }
    for (std::size_t i = chunk.begin; i < chunk.end; ++i) {
      if (node.passed.load(std::memory_order_acquire) || stop_) break;
      FileWork& work = FileAt(node, i);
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
        made = (!content_ || lease) && DoFile(node, i, work, settings, pattern, lease);
      } catch (const std::bad_alloc&) {
        made = false;  // left to the walk
      }
      if (content_) current_[me].store(nullptr);
      unsigned char working = Working;
      if (made) {
        // Most results hold nothing on the heap: they leave the count every thread shares
        // alone.
        work.bytes = work.result.scan.Bytes();
        if (work.bytes != 0) {
          const std::int64_t now =
              bytes_.fetch_add(std::int64_t(work.bytes), std::memory_order_relaxed) +
              std::int64_t(work.bytes);
          std::int64_t peak = peakBytes_.load(std::memory_order_relaxed);
          while (now > peak && !peakBytes_.compare_exchange_weak(peak, now)) {
          }
        }
        if (!work.state.compare_exchange_strong(working, Ready, std::memory_order_acq_rel) &&
            work.bytes != 0) {
          bytes_.fetch_sub(std::int64_t(work.bytes), std::memory_order_relaxed);
        }
      } else {
        work.result.scan = {};
        work.state.compare_exchange_strong(working, Failed, std::memory_order_acq_rel);
      }
      FileDone(node, work);
    }
    EndChunk(node, chunk.begin);
    chunk.node.reset();
  }

  // A worker is done with `work`, made or not: the walk may wait for it, and one passed while
  // it was made is taken by nobody any more.
  void FileDone(DirectoryNode& node, FileWork& work) {
    if (walkWaitsFor_.load() == &work) {
      { std::lock_guard lock(mutex_); }
      walkWakes_.notify_all();
    }
    if (node.passed.load(std::memory_order_acquire)) LetGo(work);
  }

  bool DoFile(DirectoryNode& node, std::size_t i, FileWork& work, const ScanSettings& settings,
              const TRegexp* pattern, std::optional<ScanLease>& lease) {
    ReadAheadResult& result = work.result;
    result.settings = settings;
    // Read before the file is reached: whatever the program did up to that count, the work
    // sees.
    result.changes = changes_.load(std::memory_order_acquire);
    result.made = clock_.Now();
    if (!content_) {
      return source_.LookUp(*node.directory, *node.listing, i, result.details, result.stamp);
    }
    std::unique_ptr<InputFile> input =
        source_.Open(*node.directory, *node.listing, i, result.details, result.stamp);
    if (!input) return false;
    work.size.store(result.details.size);
    ScanSettings scanning = settings;
    scanning.pattern = pattern;
    return RecordScan(*input, scanning, result.scan, work.cancel, plan_.MostResultBytes(), *lease);
  }

  // The chunk of `node` beginning at `begin` is done: its block goes once the walk has passed
  // it; once all are, its directory and, when the walk has passed it, its files go.
  void EndChunk(DirectoryNode& node, std::size_t begin) {
    bool wake = false;
    std::unique_ptr<FileWork[]> passed;  // freed outside the mutex
    {
      std::lock_guard lock(mutex_);
      const std::size_t block = begin / node.blockSize;
      if (--node.blocks[block].busy == 0 && node.blocks[block].passed) {
        passed = PassBlock(node, block);
      }
      wake = --node.inFlight == 0;
      if (--node.chunksLeft == 0) EndFiles(node);
    }
    if (wake) walkWakes_.notify_all();  // the walk may wait for them
  }

  // Called with the mutex held: every chunk of `node` is done.
  void EndFiles(DirectoryNode& node) {
    // Where results are looked at again as they age, the directory stays until the walk has
    // passed its files.
    if (!plan_.Mode().roundTrips || node.passed.load(std::memory_order_acquire)) {
      node.directory.reset();
    }
    if (node.passed.load(std::memory_order_acquire)) TakeFiles(node).reset();
  }

  // Lets go of a file's result the walk will not take; the walk and a worker may both try.
  void LetGo(FileWork& work) {
    work.cancel.store(true, std::memory_order_relaxed);
    unsigned char expected = Queued;
    if (work.state.compare_exchange_strong(expected, Taken, std::memory_order_acq_rel)) return;
    expected = Ready;
    if (work.state.compare_exchange_strong(expected, Taken, std::memory_order_acq_rel)) {
      if (work.bytes != 0) bytes_.fetch_sub(std::int64_t(work.bytes), std::memory_order_relaxed);
      work.result.scan = {};
    }
  }

  // The walk is done with `node`'s files: those no worker holds go now, the rest with the
  // last chunk.
  void FreeFiles(const NodePointer& node) {
    if (!node) return;
    node->passed.store(true, std::memory_order_release);
    std::unique_ptr<FileBlock[]> files;
    std::vector<std::unique_ptr<FileWork[]>> passed;
    DirectoryPointer directory;
    // Files looked up with their listing are the walk's alone once it has taken them.
    if (node->chunkCount == 0 && node->state != DirectoryState::Listing) {
      files = std::move(node->blocks);
    } else {
      std::lock_guard lock(mutex_);
      // Chunks nobody was handed go; those under way keep their blocks, the rest go now.
      HandOut(*node);
      if (node->chunksLeft == 0) {
        files = TakeFiles(*node);
        directory = std::move(node->directory);
      } else if (node->blocks) {
        const std::size_t blocks = (node->fileCount + node->blockSize - 1) / node->blockSize;
        for (std::size_t i = 0; i < blocks; ++i) {
          if (auto block = PassBlock(*node, i)) passed.push_back(std::move(block));
        }
      }
    }
    // A search of names holds nothing more in them: they go with the next batch the workers
    // free, or now when the walk made them. The results of a scan go now, as they are bounded
    // only while they are counted.
    if (node->byWalk) return;
    if (!content_) {
      if (files) Release(std::move(files), toClose_.blocks);
      for (auto& block : passed) Release(std::move(block), toClose_.files);
    }
    if (directory) Release(std::move(directory), toClose_.directories);
  }

  // Puts `item` into the walk's batch of what the workers free, and hands the batch to them
  // once it is full; with no worker left, the walk frees it itself.
  template <class Item>
  void Release(Item&& item, std::vector<std::decay_t<Item>>& into) {
    into.push_back(std::move(item));
    if (toClose_.Size() < plan_.Policy().releaseBatch) {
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

  // Called with the mutex held: the node's files, out of the window's bytes.
  std::unique_ptr<FileBlock[]> TakeFiles(DirectoryNode& node) {
    if (!node.blocks) return nullptr;
    for (std::size_t i = 0; i < node.fileCount; ++i) {
      const FileBlock& block = node.blocks[i / node.blockSize];
      if (!block.files) continue;
      FileWork& work = FileAt(node, i);
      if (work.state.load(std::memory_order_acquire) == Ready) LetGo(work);
    }
    return std::move(node.blocks);
  }

  ReadAheadSource& source_;
  const std::string pattern_;
  const bool subdirectories_;
  const ReadAheadPlan plan_;
  std::function<bool()> keepAlive_;  // the walk's, set before it first asks for anything
  const bool content_;
  const std::size_t descriptors_;
  const std::atomic<std::uint64_t>& changes_;
  const Clock& clock_;
  // The directories the walk has entered, written by the walk alone: how near it was to a
  // directory when a worker listed it.
  std::atomic<std::uint64_t> entered_{0};

  mutable SpinningMutex mutex_;
  std::condition_variable_any work_;       // workers wait for work
  std::condition_variable_any walkWakes_;  // the walk waits for a listing under way
  std::condition_variable_any scanWork_;   // workers that only scan wait for files
  std::atomic<bool> stop_{false};          // set under the mutex
  ScanSettings settings_;                  // guarded
  // The copy of settings_.pattern the workers scan with, guarded.
  std::shared_ptr<const TRegexp> scanPattern_;
  std::atomic<unsigned> settingsVersion_{0};
  std::deque<NodePointer> filesWork_;  // directories with files to hand out, listed first first
  // Where every call is a round trip, directories whose results may age before the walk takes
  // them, in the walk's order.
  std::list<std::weak_ptr<DirectoryNode>> aged_;
  // Workers waiting for work: written under the mutex, looked at without it by the walk.
  std::atomic<std::size_t> idle_{0};
  std::atomic<std::size_t> idleScanners_{0};  // of them, those that only scan
  std::atomic<std::size_t> scanners_{0};      // workers that only scan
  // Some of them wait for room in the window: set under the mutex, looked at without it.
  std::atomic<bool> waitingForRoom_{false};
  // The directories known and not listed yet, in the walk's order: a directory listed gives
  // its place to its children, which come right after it in that order.
  Frontier frontier_;
  // Listed by workers and not yet come to, and their files. Atomic, since a node never come to
  // gives its counts back wherever it goes.
  std::atomic<std::size_t> aheadDirectories_{0};
  std::atomic<std::size_t> aheadFiles_{0};
  std::atomic<std::size_t> walkFilesLeft_{0};  // the walk's, told to the plan
  std::uint64_t listedCount_ = 0;
  std::atomic<std::uint64_t> taken_{0};
  std::atomic<std::uint64_t> refreshed_{0};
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
  // The walk's: the levels of its path whose nodes keep the directory the walk took from them,
  // nearest last; those before heldFrom_ have let go of it.
  std::vector<std::size_t> heldOnPath_;
  std::size_t heldFrom_ = 0;
  // Directories the walk is done with: its own batch, and those handed to the workers.
  Released toClose_;
  Released closing_;         // guarded
  std::mutex threadsMutex_;  // over threads_
  std::vector<std::thread> threads_;
};

// A chain of nodes, each held only by the one above, goes one by one, not recursively, however
// deep. The window's counts are given back for one never come to.
ReadAhead::State::DirectoryNode::~DirectoryNode() {
  if (ahead) {
    owner.aheadDirectories_.fetch_sub(1, std::memory_order_relaxed);
    owner.aheadFiles_.fetch_sub(fileCount, std::memory_order_relaxed);
  }
  std::vector<NodePointer> rest = std::move(children);
  while (!rest.empty()) {
    NodePointer next = std::move(rest.back());
    rest.pop_back();
    if (next && next.use_count() == 1) {
      // A worker may still find a waiting one among the directories known and begin it:
      // whoever marks it first has it. One being listed is left to the worker that lists it.
      DirectoryState state = DirectoryState::Waiting;
      if (!next->state.compare_exchange_strong(state, DirectoryState::Failed) &&
          state == DirectoryState::Listing) {
        continue;
      }
      for (NodePointer& child : next->children) rest.push_back(std::move(child));
      next->children.clear();
    }
  }
}

ReadAhead::ReadAhead(ReadAheadSource& source, std::string_view directory, std::string pattern,
                     bool subdirectories, const ScanSettings& settings, const ReadAheadPlan& plan,
                     const std::atomic<std::uint64_t>& changes, const Clock& clock)
    : state_(std::make_shared<State>(source, std::move(pattern), subdirectories, settings, plan,
                                     changes, clock)) {
  (void)directory;  // the walk names it when it asks for its listing
  state_->Seed();
  state_->Start(unsigned(plan.WorkerCount()));
}

ReadAhead::~ReadAhead() {
  state_->Stop();
}

bool ReadAhead::LeftBehindEnded(std::chrono::milliseconds within) {
  LeftBehind& left = WorkersLeftBehind();
  std::unique_lock lock(left.mutex);
  return left.ended.wait_for(lock, within, [&] { return left.running == 0; });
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
void ReadAhead::ListedByWalk(std::string_view path, const FindRecord& record) {
  state_->ListedByWalk(path, record);
}
void ReadAhead::FilesDone() {
  state_->FilesDone();
}
void ReadAhead::SetKeepAlive(std::function<bool()> keepAlive) {
  state_->SetKeepAlive(std::move(keepAlive));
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
