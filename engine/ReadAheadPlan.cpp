// The read-ahead's decisions: each rule of the window, of the work's order and of the walk's
// waiting, stated once.
#include "ReadAheadPlan.h"

#include <algorithm>

namespace trovix {

std::size_t ReadAheadPlan::Workers(const ReadAheadPolicy& policy, ReadAheadMode mode, unsigned jobs,
                                   std::size_t spareDescriptors, std::size_t spareAddressSpace) {
  if (jobs <= 1) return 0;
  // Where every call is a round trip, threads wait rather than work: all jobs are used.
  const std::size_t wanted = mode.content || mode.roundTrips
                                 ? std::size_t(jobs - 1)
                                 : std::min<std::size_t>(jobs - 1, policy.namesWorkers);
  const std::size_t room = spareAddressSpace > policy.addressSpacePerWorker
                               ? spareAddressSpace - policy.addressSpacePerWorker
                               : 0;
  return std::min({wanted, spareDescriptors / policy.descriptorsPerWorker,
                   room / policy.addressSpacePerWorker});
}

ReadAheadPlan::ReadAheadPlan(const ReadAheadPolicy& policy, ReadAheadMode mode, std::size_t workers,
                             std::size_t spareDescriptors)
    : policy_(policy),
      mode_(mode),
      workers_(workers),
      descriptors_(spareDescriptors > workers ? spareDescriptors - workers : 0) {}

std::size_t ReadAheadPlan::ChunkSize() const {
  return mode_.content      ? policy_.scanChunk
         : mode_.roundTrips ? policy_.roundTripChunk
                            : policy_.namesChunk;
}

std::size_t ReadAheadPlan::Chunks(std::size_t files, bool lookedUpWithListing) const {
  if (lookedUpWithListing) return 0;
  const std::size_t size = ChunkSize();
  return (files + size - 1) / size;
}

std::size_t ReadAheadPlan::BlockSize() const {
  const std::size_t size = ChunkSize();
  return std::max<std::size_t>((policy_.filesPerBlock + size - 1) / size, 1) * size;
}

bool ReadAheadPlan::MayHandOut(std::size_t nextFile, bool walkIsThere, std::size_t walkAt) const {
  return nextFile < (walkIsThere ? walkAt : 0) + MostFilesAhead();
}

bool ReadAheadPlan::ResumesHandOut(std::size_t nextFile, std::size_t walkAt) const {
  return MayHandOut(nextFile + MostFilesAhead() / 2, true, walkAt);
}

bool ReadAheadPlan::LooksUpWithListing(std::size_t files) const {
  return !mode_.content && !mode_.roundTrips && files <= policy_.lookUpsWithListing;
}

std::size_t ReadAheadPlan::MostResultBytes() const {
  return std::max<std::size_t>(policy_.bytesAhead / policy_.resultShare, 1);
}

std::size_t ReadAheadPlan::NearestToBegin() const {
  // There a listing made far ahead is too old to be taken as it was when the walk comes to
  // it: a few directories listed for each worker, whose files the workers take in the walk's
  // order.
  return mode_.roundTrips ? policy_.roundTripNearestPerWorker * workers_ : std::size_t(-1);
}

std::size_t ReadAheadPlan::MostListedAhead() const {
  return mode_.roundTrips ? NearestToBegin() * policy_.roundTripHeldTimes
                          : policy_.directoriesAhead;
}

std::size_t ReadAheadPlan::MostFilesAhead() const {
  return mode_.roundTrips ? policy_.roundTripFilesAhead : policy_.filesAhead;
}

std::size_t ReadAheadPlan::FilesBefore(const ReadAheadWindow& window) const {
  return window.filesAhead + (mode_.roundTrips ? window.walkFilesLeft : 0);
}

bool ReadAheadPlan::RoomToList(const ReadAheadWindow& window) const {
  return window.directoriesAhead < MostListedAhead() && FilesBefore(window) < MostFilesAhead() &&
         window.openDirectories < descriptors_;
}

bool ReadAheadPlan::ScansFull(const ReadAheadWindow& window) const {
  return mode_.content && window.bytes >= std::int64_t(policy_.bytesAhead);
}

bool ReadAheadPlan::HalfFree(const ReadAheadWindow& window) const {
  return window.directoriesAhead <= MostListedAhead() / 2 &&
         FilesBefore(window) <= MostFilesAhead() / 2 &&
         window.openDirectories <= descriptors_ / 2 &&
         (!mode_.content || window.bytes <= std::int64_t(policy_.bytesAhead / 2));
}

NextWorkOrder ReadAheadPlan::NextWork(const ReadAheadWindow& window) const {
  const bool room = RoomToList(window);
  const bool full = ScansFull(window);
  // Files come first, those nearest the walk, unless few directories are listed ahead; where
  // every call is a round trip, whatever the walk comes to first, found among the known.
  const bool filesFirst = window.directoriesAhead >= policy_.listFirstBelow || !room;
  NextWorkOrder order;
  order.chunkFirst = !mode_.roundTrips && filesFirst && !full;
  order.scanKnown = room || mode_.roundTrips;
  order.chunkLast = !full;
  return order;
}

bool ReadAheadPlan::KeepsOpen(std::size_t openDirectories) const {
  return openDirectories * 2 <= descriptors_;
}

bool ReadAheadPlan::ReadsAheadFrom(std::size_t subdirectories, std::size_t files) const {
  return subdirectories > 1 || files > 0;
}

ReadAheadPlan::ChildPlaces ReadAheadPlan::Places(std::size_t known, std::size_t children,
                                                 bool walkThere) const {
  ChildPlaces places;
  places.first = walkThere && children == 1 ? 1 : 0;
  const std::size_t room = known < policy_.directoriesKnown ? policy_.directoriesKnown - known : 0;
  places.count = std::min(children - places.first, room);
  return places;
}

bool ReadAheadPlan::WakesAnother(std::size_t idle, std::size_t workLeft) const {
  return idle > 0 && workLeft >= policy_.workToWake;
}

bool ReadAheadPlan::SoonFree(std::uint64_t size) const {
  return size <= policy_.waitForScanUpTo || size == std::uint64_t(-1);  // -1: not open yet
}

bool ReadAheadPlan::WalkWaitsToTake(const FileInWork& file) const {
  return mode_.roundTrips || (mode_.content && file.working);
}

bool ReadAheadPlan::WalkWaitsFor(const FileInWork& file, bool scanRoom, bool workersLeft) const {
  // A scan under way of a small file takes less than scanning it again; a look-up is short.
  // Where each call is a round trip, the walk also waits for a file to be begun rather than
  // make its own calls, while a worker is left to begin it: for a scan, one with room.
  if (file.working) {
    return !mode_.content || file.size <= policy_.waitForScanUpTo ||
           (mode_.roundTrips && file.size == std::uint64_t(-1));
  }
  return file.queued && mode_.roundTrips && workersLeft && (!mode_.content || scanRoom);
}

KnownScan::KnownScan(const ReadAheadPlan& plan, const ReadAheadWindow& window)
    : plan_(plan), roomToList_(plan.RoomToList(window)), scansFull_(plan.ScansFull(window)) {}

KnownScan::Step KnownScan::AtFiles(bool walkIsThere, std::size_t nextFile, std::size_t walkAt) {
  // Files only before the first directory not listed yet, since what that holds comes before
  // anything after it; those of the directory the walk is in always; and never so far past
  // the walk that their results would age before it comes to them.
  if (scansFull_ || (!allBeforeListed_ && !walkIsThere)) return Step::Pass;
  if (!plan_.MayHandOut(nextFile, walkIsThere, walkAt)) return Step::Pass;
  return Step::HandOut;
}

KnownScan::Step KnownScan::AtDirectory(bool wanted, bool waiting) {
  if (!wanted) return Step::Forget;
  allBeforeListed_ = false;
  const bool first = directoriesSeen_ == 0;
  if (directoriesSeen_++ >= plan_.NearestToBegin()) return Step::StopHere;
  // Where every call is a round trip, the directory the walk comes to first is begun in a full
  // window too: what fills it lies further on in the walk's order (listed before the walk went
  // into a deep directory, say), and would otherwise leave the walk to list all of that itself.
  const bool room = roomToList_ || (first && plan_.Mode().roundTrips);
  if (!room || !waiting) return Step::Pass;
  return Step::Begin;
}

}  // namespace trovix
