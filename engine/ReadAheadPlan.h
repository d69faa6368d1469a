// The read-ahead's decisions, apart from its threads: how many workers, how far ahead of the
// walk they may run, what a worker takes next from the directories known, when the walk waits
// for a worker rather than doing the work itself. Plain and single-threaded: the threads ask
// it with what they see and carry out what it says. Every tuning number is in ReadAheadPolicy.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace trovix {

// Every number the read-ahead is tuned by.
struct ReadAheadPolicy {
  // The window ahead of the walk: directories listed and files held that it has not come to,
  // bytes of scan results held, and directories known (found in listings ahead) not listed.
  std::size_t directoriesAhead = 1024;
  std::size_t filesAhead = 65536;
  std::size_t bytesAhead = 32u << 20;
  std::size_t directoriesKnown = 16384;
  // A scan result may take up to this share of the bytes: a file with more lines to show is
  // left to the walk.
  std::size_t resultShare = 8;
  // Files a worker takes at a time: looked up, looked up where each call is a round trip, or
  // scanned.
  std::size_t namesChunk = 128;
  std::size_t roundTripChunk = 4;
  std::size_t scanChunk = 8;
  // A directory's files get their work in blocks of at least this many (a whole number of
  // chunks), made as the workers or the walk come to them and freed once the walk has passed
  // them, so that a directory of many files holds only its window's share at once.
  std::size_t filesPerBlock = 1024;
  // A search of names looks up the files of a directory of at most this many with its
  // listing, on the worker that lists it: handing them out costs more than looking them up.
  std::size_t lookUpsWithListing = 1024;
  // Below this many directories listed ahead, listing comes before the files already listed.
  std::size_t listFirstBelow = 4;
  // Where each call is a round trip: directories nearest the walk a worker may list, per
  // worker, and how many times that the directories listed ahead may be.
  std::size_t roundTripNearestPerWorker = 8;
  std::size_t roundTripHeldTimes = 4;
  // Where each call is a round trip, files looked up or scanned ahead of the walk, and files
  // between the walk and a directory listed ahead (those left in its own directory included):
  // about what the walk takes within the freshness there, so that the workers keep far enough
  // ahead of it to wait out their round trips for it; a result or listing that ages all the
  // same is looked at again (refreshAfter). Over /usr/include on a drive of 1 ms round trips,
  // 512 files and 8 directories per worker list some 90% of the directories ahead, against
  // 30% with 128 and 2.
  std::size_t roundTripFilesAhead = 512;
  // The walk waits for a worker's scan under way of a file of at most this size, which takes
  // less than scanning it again.
  std::uint64_t waitForScanUpTo = 1 << 20;
  // A worker woken for work wakes another while at least this much is left waiting.
  std::size_t workToWake = 2;
  // Levels of the walk's path whose directories the read-ahead keeps open for it, counted
  // from the walk's own; the walk's file system keeps its own share (128 by default) and
  // reopens any above.
  std::size_t keptOpenOnPath = 256;
  // Directories the walk hands to the workers to close and free at a time.
  std::size_t releaseBatch = 64;
  // How long the stop waits for the workers to end. A worker not ended by then is held in a
  // request its drive does not answer: it is left behind, to end on its own once the request
  // returns, rather than hold up the user (Stop, Ctrl+C).
  std::chrono::milliseconds leaveBehindAfter{40};
  // While the walk waits on a worker, or looks up a directory's files itself, it lets the
  // program's messages through at least this often, so the window answers within a frame.
  std::chrono::milliseconds walkPumpEvery{5};
  // A worker with nothing to do looks again after this long at the latest, should a wake-up
  // have been missed; the walk waiting for a round trip looks as often.
  std::chrono::milliseconds idleWait{50};
  // How old a result or a listing may be and still be taken without looking at its file or
  // directory again, on every file system: within it, another program's change is one the
  // walk on one job could as well have come before.
  std::chrono::milliseconds freshFor{100};
  // On a drive whose directory times tell of every change, a listing read ahead while the walk
  // had come within this many directories of it (counted as the walk enters them) is taken as
  // read while its freshness holds, with no look at the directory's times: as if the walk had
  // listed it that many directories early. The window keeps listings that near (over /usr
  // all but one in 300 are read within 4,096 directories of the walk, most within 1,024),
  // and a look costs the walk more than a small directory's files.
  std::size_t nearWalk = 4096;
  // Where every call is a round trip, a result not taken yet is looked at again, by a worker
  // with nothing else to do, once it is this old, so that the walk need not.
  std::chrono::milliseconds refreshAfter{50};
  // Workers of a search of names: the walk's own steps per file (entry, output, pump) then
  // cost about what a worker's look-ups and listings cost, so more workers only wait on the
  // walk and on each other (over /usr, eight to ten workers are faster than six or fourteen).
  std::size_t namesWorkers = 8;
  // Workers of a content search on a local drive that list directories; the others only open
  // and scan files, each on resources of its own where the source has them (a descriptor
  // table: every open and close in a table many threads share waits on the others', so that
  // over /usr/include fifteen threads sharing one open files no faster than five).
  std::size_t listingWorkers = 4;
  // Descriptors a worker needs: the file it reads, and a share of the directories held open.
  std::size_t descriptorsPerWorker = 3;
  // Address space a worker takes: its stack and its allocation arena. The walk keeps as much
  // again for itself, so that a limit on the process's size never starves the walk.
  std::size_t addressSpacePerWorker = std::size_t(80) << 20;
};

// The four ways a read-ahead runs: names or content, a local drive or one of round trips.
struct ReadAheadMode {
  bool content = false;     // files opened and scanned, else looked up
  bool roundTrips = false;  // every call goes to another process or machine and back
};

// How full the window is, as the threads count it.
struct ReadAheadWindow {
  std::size_t directoriesAhead = 0;  // listed by workers, not come to by the walk
  std::size_t filesAhead = 0;        // their files
  std::size_t openDirectories = 0;   // held open for reading ahead
  std::int64_t bytes = 0;            // of scan results held
  // Files of the walk's own directory past its place: where every call is a round trip, they
  // stand between the walk and whatever is listed after them, as files listed ahead do.
  std::size_t walkFilesLeft = 0;
};

// What a worker looks for next, in this order: a chunk of files from the directories listed
// first, a place among the directories known (in the walk's order), a chunk once more.
struct NextWorkOrder {
  bool chunkFirst = false;
  bool scanKnown = false;
  bool chunkLast = false;
};

// A file the walk comes to, as the walk sees it, for whether it waits for a worker.
struct FileInWork {
  bool queued = false;                     // no worker has begun it
  bool working = false;                    // a worker is on it
  std::uint64_t size = std::uint64_t(-1);  // once opened for a scan; -1 before
};

class ReadAheadPlan {
 public:
  // How many workers a search starts: every job but the walk's (a search of names at most
  // the policy's, but where every call is a round trip), as far as the descriptors and the
  // address space the process has to spare allow. None leaves the walk alone.
  static std::size_t Workers(const ReadAheadPolicy& policy, ReadAheadMode mode, unsigned jobs,
                             std::size_t spareDescriptors, std::size_t spareAddressSpace);

  // `spareDescriptors`: what the process's limit leaves the read-ahead (each worker keeps one
  // for the file it reads, the rest are for directories).
  ReadAheadPlan(const ReadAheadPolicy& policy, ReadAheadMode mode, std::size_t workers,
                std::size_t spareDescriptors);

  const ReadAheadPolicy& Policy() const { return policy_; }
  ReadAheadMode Mode() const { return mode_; }
  std::size_t WorkerCount() const { return workers_; }
  // The directories the read-ahead may hold open at once.
  std::size_t Descriptors() const { return descriptors_; }

  // Files handed out at a time, and how many chunks a directory's files make (none when
  // they were looked up with the listing).
  std::size_t ChunkSize() const;
  std::size_t Chunks(std::size_t files, bool lookedUpWithListing) const;
  // Files whose work is made at a time (a whole number of chunks).
  std::size_t BlockSize() const;
  // Whether a directory's chunk beginning at `nextFile` may be handed out: never so far past
  // the walk's place (`walkAt`, where `walkIsThere`, else its first file) that more than the
  // window's files are held; and, for chunks held back so, whether the walk has since made
  // half the directory's window free, so that the workers are woken for them.
  bool MayHandOut(std::size_t nextFile, bool walkIsThere, std::size_t walkAt) const;
  bool ResumesHandOut(std::size_t nextFile, std::size_t walkAt) const;
  // Whether a directory's files are looked up by the worker that lists it.
  bool LooksUpWithListing(std::size_t files) const;
  // Whether a listed directory's files take a place of their own among the directories known,
  // before its children, so that they are handed out in the walk's order.
  bool FilesInWalkOrder() const { return mode_.roundTrips; }
  // The most bytes one scan result may take.
  std::size_t MostResultBytes() const;
  // The most directories listed ahead of the walk.
  std::size_t MostListedAhead() const;
  // How many of the directories known, nearest the walk, a worker may begin; the rest wait
  // for the walk to come nearer.
  std::size_t NearestToBegin() const;
  // The most files of directories listed ahead, and of a directory's files how many past the
  // walk's place may be handed out.
  std::size_t MostFilesAhead() const;

  // The window's rules.
  // The files the walk comes to before a directory listed now: those listed ahead and, where
  // every call is a round trip, those left in its own directory, so that a listing is made no
  // earlier than the walk needs it, and is still fresh when it comes.
  std::size_t FilesBefore(const ReadAheadWindow& window) const;
  bool RoomToList(const ReadAheadWindow& window) const;
  bool ScansFull(const ReadAheadWindow& window) const;
  // Whether workers waiting for room are woken: once half the window is free, not at every
  // step of the walk.
  bool HalfFree(const ReadAheadWindow& window) const;
  NextWorkOrder NextWork(const ReadAheadWindow& window) const;
  // Whether a listed directory stays open for its children to be opened from it, by the
  // workers or the walk: while the descriptors allow. Otherwise the walk opens them itself, by
  // their paths, when it comes to them.
  bool KeepsOpen(std::size_t openDirectories) const;
  // Whether a directory the walk listed through its own file system, nobody having read it
  // ahead, is read ahead from: when it holds work beyond the walk's next step, that is more
  // than one subdirectory (an only one is where the walk goes next) or any file (scanned or
  // looked up as the files of any directory listed ahead).
  bool ReadsAheadFrom(std::size_t subdirectories, std::size_t files) const;
  // How many of a listed directory's `children` take places among the directories known now,
  // `known` of them there already: as many as the bound leaves room for, the first in the
  // walk's order; the rest take theirs as room comes. `walkThere`: the walk listed it itself,
  // as no worker was ahead of it, or waits for it: an only child is then left to the walk,
  // which comes to it next with nothing between for a worker to do, so a chain of directories
  // costs the walk no hand-off between threads at every level.
  struct ChildPlaces {
    std::size_t first = 0;  // children before it are left to the walk
    std::size_t count = 0;  // from it on, that take places now
  };
  ChildPlaces Places(std::size_t known, std::size_t children, bool walkThere) const;
  // Whether a worker taking work wakes another: only while work is left over for it, since
  // waking a thread costs more than a small directory's work.
  bool WakesAnother(std::size_t idle, std::size_t workLeft) const;
  // Whether the worker that began `worker`-th (from 0) only opens and scans files, listing
  // no directory: a content search's beyond the policy's listing workers, on a local drive.
  bool ScansOnly(std::size_t worker) const {
    return mode_.content && !mode_.roundTrips && worker >= policy_.listingWorkers;
  }

  // The walk's side. Whether it waits for the file it comes to rather than doing it itself;
  // `scanRoom`: the bytes allow a result and a worker is free or soon free; `workersLeft`:
  // some worker still runs.
  bool WalkWaitsToTake(const FileInWork& file) const;
  bool WalkWaitsFor(const FileInWork& file, bool scanRoom, bool workersLeft) const;
  // Whether a listing read when the walk had entered `listedAt` directories, which it comes to
  // having entered `now`, was read near enough to be taken with no look at its directory's
  // times: never one read before the walk entered its first, whose reading may lie before
  // anything the walk did.
  bool ReadNear(std::uint64_t listedAt, std::uint64_t now) const {
    return listedAt > 0 && now - listedAt <= policy_.nearWalk;
  }
  // Whether a result of this age, not taken yet, is looked at again by an idle worker.
  bool RefreshDue(std::chrono::steady_clock::duration age) const {
    return mode_.roundTrips && age >= policy_.refreshAfter;
  }
  // Whether a worker opening or scanning a file of `size` is soon free.
  bool SoonFree(std::uint64_t size) const;
  // Whether the walk leaves a search of names' chunks to the workers and takes each file as it
  // comes, rather than looking up itself what no worker has begun.
  bool WalkLeavesChunks(bool workersLeft) const { return mode_.roundTrips && workersLeft; }

 private:
  ReadAheadPolicy policy_;
  ReadAheadMode mode_;
  std::size_t workers_;
  std::size_t descriptors_;
};

// One pass of a worker over the directories known, in the walk's order, looking for its next
// work: it tells, place by place, what becomes of each.
class KnownScan {
 public:
  enum class Step {
    Forget,    // gone or passed over: out of the directories known
    Pass,      // not now: look at the next
    HandOut,   // hand out the next chunk of this directory's files
    Begin,     // list this directory, if no other worker began it first
    StopHere,  // nothing further may be begun
  };
  KnownScan(const ReadAheadPlan& plan, const ReadAheadWindow& window);
  // A directory's files whose next chunk to hand out begins at `nextFile`; `walkIsThere`: the
  // walk is in it, at its file `walkAt`.
  Step AtFiles(bool walkIsThere, std::size_t nextFile, std::size_t walkAt);
  // A directory known; `wanted`: the walk may still come to it and nobody listed it yet;
  // `waiting`: nobody began it, and it may be opened from its parent.
  Step AtDirectory(bool wanted, bool waiting);

 private:
  const ReadAheadPlan& plan_;
  bool roomToList_;
  bool scansFull_;
  bool allBeforeListed_ = true;  // every directory before is listed
  std::size_t directoriesSeen_ = 0;
};

}  // namespace trovix
