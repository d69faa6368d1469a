// The read-ahead's decisions without its threads: how many workers a search starts, what a
// worker takes next among the directories known, the window's bounds and when the walk waits
// for a worker, in each of the four modes, each as a table of cases.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/ReadAheadPlan.h"

namespace trovix {
namespace {

constexpr ReadAheadMode kNames{false, false};
constexpr ReadAheadMode kContent{true, false};
constexpr ReadAheadMode kNamesRoundTrips{false, true};
constexpr ReadAheadMode kContentRoundTrips{true, true};
constexpr std::size_t kMiB = std::size_t(1) << 20;
constexpr std::size_t kPlenty = std::size_t(1) << 40;

TEST(ReadAheadPlan, WorkersAreBoundByJobsModeDescriptorsAndAddressSpace) {
  struct Case {
    const char* name;
    ReadAheadMode mode;
    unsigned jobs;
    std::size_t descriptors;
    std::size_t addressSpace;
    std::size_t workers;
  };
  const ReadAheadPolicy policy;
  const std::vector<Case> cases = {
      {"one job reads nothing ahead", kContent, 1, 1000, kPlenty, 0},
      {"content takes every job but the walk's", kContent, 16, 1000, kPlenty, 15},
      {"names stop at the policy's workers", kNames, 16, 1000, kPlenty, policy.namesWorkers},
      {"names below that take every job", kNames, 4, 1000, kPlenty, 3},
      {"names on round trips take every job", kNamesRoundTrips, 16, 1000, kPlenty, 15},
      {"descriptors for two workers", kContent, 16, 2 * policy.descriptorsPerWorker + 1, kPlenty,
       2},
      {"too few descriptors for one", kContent, 16, policy.descriptorsPerWorker - 1, kPlenty, 0},
      // The walk keeps one worker's share of the address space for itself.
      {"address space for three and the walk", kContent, 16, 1000,
       4 * policy.addressSpacePerWorker + kMiB, 3},
      {"address space for the walk alone", kContent, 16, 1000, policy.addressSpacePerWorker, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ReadAheadPlan::Workers(policy, c.mode, c.jobs, c.descriptors, c.addressSpace),
              c.workers)
        << c.name;
  }
}

TEST(ReadAheadPlan, ChunksAndLookUpsFollowTheMode) {
  struct Case {
    const char* name;
    ReadAheadMode mode;
    std::size_t files;
    bool withListing;
    std::size_t chunks;
  };
  const ReadAheadPolicy policy;
  const std::vector<Case> cases = {
      {"names, small: with the listing", kNames, 10, true, 0},
      {"names, at the bound: with the listing", kNames, policy.lookUpsWithListing, true, 0},
      {"names, past the bound: chunks", kNames, policy.lookUpsWithListing + 1, false,
       (policy.lookUpsWithListing + policy.namesChunk) / policy.namesChunk},
      {"names on round trips: small chunks", kNamesRoundTrips, 10, false,
       (10 + policy.roundTripChunk - 1) / policy.roundTripChunk},
      {"content: scan chunks", kContent, 10, false, (10 + policy.scanChunk - 1) / policy.scanChunk},
      {"content on round trips: scan chunks", kContentRoundTrips, 17, false,
       (17 + policy.scanChunk - 1) / policy.scanChunk},
      {"no files, no chunks", kContent, 0, false, 0},
  };
  for (const Case& c : cases) {
    const ReadAheadPlan plan(policy, c.mode, 4, 1000);
    EXPECT_EQ(plan.LooksUpWithListing(c.files), c.withListing) << c.name;
    EXPECT_EQ(plan.Chunks(c.files, plan.LooksUpWithListing(c.files)), c.chunks) << c.name;
    EXPECT_EQ(plan.FilesInWalkOrder(), c.mode.roundTrips) << c.name;
  }
}

// A content search on a local drive keeps the policy's first workers for listing and lets
// the rest only scan; a search of names, or one where every call is a round trip, lets every
// worker list.
TEST(ReadAheadPlan, OnlyALocalContentSearchHasWorkersThatOnlyScan) {
  struct Case {
    const char* name;
    ReadAheadMode mode;
    std::size_t worker;
    bool scansOnly;
  };
  const ReadAheadPolicy policy;
  const std::vector<Case> cases = {
      {"content: the first lists", kContent, 0, false},
      {"content: the last of the listing workers", kContent, policy.listingWorkers - 1, false},
      {"content: the next only scans", kContent, policy.listingWorkers, true},
      {"content: and so do the rest", kContent, 14, true},
      {"names: every worker lists", kNames, 14, false},
      {"content on round trips: every worker lists", kContentRoundTrips, 14, false},
      {"names on round trips: every worker lists", kNamesRoundTrips, 14, false},
  };
  for (const Case& c : cases) {
    const ReadAheadPlan plan(policy, c.mode, 15, 1000);
    EXPECT_EQ(plan.ScansOnly(c.worker), c.scansOnly) << c.name;
  }
}

// A directory's chunks are handed out only within the window's files past the walk's place,
// so that a directory of many files never holds the work of all of them at once; chunks held
// back so are woken for once half that window is free again, not at every step.
TEST(ReadAheadPlan, ADirectorysChunksStayWithinTheWindowPastTheWalk) {
  struct Case {
    const char* name;
    ReadAheadMode mode;
    std::size_t nextFile;
    bool walkIsThere;
    std::size_t walkAt;
    bool handOut;
    bool resumes;
  };
  const ReadAheadPolicy policy;
  const std::size_t local = policy.filesAhead;
  const std::size_t trips = policy.roundTripFilesAhead;
  const std::vector<Case> cases = {
      {"not come to: its first files", kNames, 0, false, 0, true, true},
      {"not come to: up to the window", kContent, local - 1, false, 0, true, false},
      {"not come to: past the window", kContent, local, false, 0, false, false},
      {"not come to: the walk's place elsewhere is no matter", kContent, local, false, local, false,
       true},
      {"walk there: the window moves with it", kNames, local, true, 1, true, false},
      {"walk there: past the window", kNames, local + 10, true, 10, false, false},
      {"walk there: half the window free", kContent, local, true, local / 2 + 1, true, true},
      {"walk there: not yet half free", kContent, local, true, local / 2, true, false},
      {"round trips: their own window", kContentRoundTrips, trips, false, 0, false, false},
      {"round trips: within it", kNamesRoundTrips, trips - 1, true, 0, true, false},
  };
  for (const Case& c : cases) {
    const ReadAheadPlan plan(policy, c.mode, 4, 1000);
    EXPECT_EQ(plan.MayHandOut(c.nextFile, c.walkIsThere, c.walkAt), c.handOut) << c.name;
    EXPECT_EQ(plan.ResumesHandOut(c.nextFile, c.walkAt), c.resumes) << c.name;
    // A block is a whole number of chunks, at least the policy's files.
    EXPECT_EQ(plan.BlockSize() % plan.ChunkSize(), 0u) << c.name;
    EXPECT_GE(plan.BlockSize(), policy.filesPerBlock) << c.name;
  }
  ReadAheadPolicy odd;
  odd.filesPerBlock = 10;
  odd.scanChunk = 8;
  EXPECT_EQ(ReadAheadPlan(odd, kContent, 4, 1000).BlockSize(), 16u);
  odd.filesPerBlock = 0;
  EXPECT_EQ(ReadAheadPlan(odd, kContent, 4, 1000).BlockSize(), 8u);
}

TEST(ReadAheadPlan, TheWindowBoundsListingAndWakesOnlyOnceHalfFree) {
  struct Case {
    const char* name;
    ReadAheadMode mode;
    ReadAheadWindow window;
    bool roomToList;
    bool scansFull;
    bool halfFree;
    NextWorkOrder order;
  };
  ReadAheadPolicy policy;
  policy.directoriesAhead = 100;
  policy.filesAhead = 1000;
  policy.bytesAhead = 4000;
  policy.listFirstBelow = 4;
  policy.roundTripNearestPerWorker = 2;
  policy.roundTripHeldTimes = 4;
  policy.roundTripFilesAhead = 128;
  // Four workers, 54 descriptors: 50 for directories. On round trips, 8 directories nearest
  // the walk, and 32 listed ahead at most.
  const std::vector<Case> cases = {
      {"empty: list first", kContent, {0, 0, 0, 0}, true, false, true, {false, true, true}},
      {"a few listed: files first", kContent, {4, 10, 4, 0}, true, false, true, {true, true, true}},
      {"directories full", kNames, {100, 10, 4, 0}, false, false, false, {true, false, true}},
      {"files full", kNames, {3, 1000, 4, 0}, false, false, false, {true, false, true}},
      {"descriptors full", kNames, {3, 10, 50, 0}, false, false, false, {true, false, true}},
      {"bytes full: no scans, listing goes on",
       kContent,
       {2, 10, 4, 4000},
       true,
       true,
       false,
       {false, true, false}},
      {"bytes full mean nothing to names",
       kNames,
       {2, 10, 4, 4000},
       true,
       false,
       true,
       {false, true, true}},
      {"just past half", kContent, {51, 10, 4, 0}, true, false, false, {true, true, true}},
      {"half free", kContent, {50, 500, 25, 2000}, true, false, true, {true, true, true}},
      {"round trips: held by the nearest",
       kNamesRoundTrips,
       {32, 10, 4, 0},
       false,
       false,
       false,
       {false, true, true}},
      {"round trips: known scanned, never chunks first",
       kContentRoundTrips,
       {10, 10, 4, 0},
       true,
       false,
       true,
       {false, true, true}},
      {"round trips: the walk's own files left count as files ahead",
       kNamesRoundTrips,
       {10, 100, 4, 0, 28},
       false,
       false,
       false,
       {false, true, true}},
      {"the walk's own files left mean nothing on a local drive",
       kNames,
       {3, 10, 4, 0, 5000},
       true,
       false,
       true,
       {false, true, true}},
      {"round trips: files held by the freshness",
       kNamesRoundTrips,
       {10, 128, 4, 0},
       false,
       false,
       false,
       {false, true, true}},
  };
  for (const Case& c : cases) {
    const ReadAheadPlan plan(policy, c.mode, 4, 54);
    EXPECT_EQ(plan.RoomToList(c.window), c.roomToList) << c.name;
    EXPECT_EQ(plan.ScansFull(c.window), c.scansFull) << c.name;
    EXPECT_EQ(plan.HalfFree(c.window), c.halfFree) << c.name;
    const NextWorkOrder order = plan.NextWork(c.window);
    EXPECT_EQ(order.chunkFirst, c.order.chunkFirst) << c.name;
    EXPECT_EQ(order.scanKnown, c.order.scanKnown) << c.name;
    EXPECT_EQ(order.chunkLast, c.order.chunkLast) << c.name;
  }
}

// A place among the directories known, as a worker's pass meets it.
struct Place {
  enum Kind { Files, Directory } kind;
  bool walkIsThere = false;  // for files
  bool wanted = true;        // for a directory
  bool waiting = true;
  std::size_t nextFile = 0;  // for files: where the next chunk begins
  std::size_t walkAt = 0;    // and the walk's place among them
};

// The steps of one pass over `places`, up to the first that ends it (a hand-out, a directory
// begun, or a stop).
std::string Steps(const ReadAheadPlan& plan, const ReadAheadWindow& window,
                  const std::vector<Place>& places) {
  KnownScan scan(plan, window);
  std::string out;
  for (const Place& place : places) {
    const KnownScan::Step step = place.kind == Place::Files
                                     ? scan.AtFiles(place.walkIsThere, place.nextFile, place.walkAt)
                                     : scan.AtDirectory(place.wanted, place.waiting);
    switch (step) {
      case KnownScan::Step::Forget:
        out += 'F';
        break;
      case KnownScan::Step::Pass:
        out += 'p';
        break;
      case KnownScan::Step::HandOut:
        return out + 'H';
      case KnownScan::Step::Begin:
        return out + 'B';
      case KnownScan::Step::StopHere:
        return out + 'S';
    }
  }
  return out;
}

TEST(ReadAheadPlan, AWorkerTakesTheFirstWorkInTheWalksOrder) {
  struct Case {
    const char* name;
    ReadAheadMode mode;
    ReadAheadWindow window;
    std::vector<Place> places;
    std::string steps;  // F forget, p pass, H hand out, B begin, S stop
  };
  const Place files{Place::Files};
  const Place filesHere{Place::Files, true};
  const Place waiting{Place::Directory};
  const Place begun{Place::Directory, false, true, false};
  const Place gone{Place::Directory, false, false, false};
  const ReadAheadWindow empty{};
  const ReadAheadWindow full{ReadAheadPolicy{}.directoriesAhead, 0, 0, 0};
  const ReadAheadWindow bytesFull{0, 0, 0, std::int64_t(1) << 40};
  const ReadAheadWindow filesFull{0, 128, 0, 0};
  const std::vector<Case> cases = {
      {"the first waiting directory", kContent, empty, {waiting, waiting}, "B"},
      {"directories begun are passed", kContent, empty, {begun, begun, waiting}, "ppB"},
      {"directories passed over are forgotten", kContent, empty, {gone, gone, waiting}, "FFB"},
      {"no room: nothing begun", kContent, full, {waiting, begun, waiting}, "ppp"},
      {"files before every directory not listed", kContentRoundTrips, empty, {files, waiting}, "H"},
      {"files after a directory not listed wait",
       kContentRoundTrips,
       empty,
       {begun, files, waiting},
       "ppB"},
      {"but not those of the walk's directory",
       kContentRoundTrips,
       empty,
       {begun, filesHere},
       "pH"},
      {"a directory gone keeps the files after it in order",
       kNamesRoundTrips,
       empty,
       {gone, files},
       "FH"},
      {"no scans while the bytes are full",
       kContentRoundTrips,
       bytesFull,
       {filesHere, waiting},
       "pB"},
      // Round trips: files handed out only so far past the walk's place that their results
      // are still fresh when it comes to them.
      {"round trips: near the walk's place",
       kNamesRoundTrips,
       empty,
       {{Place::Files, true, true, true, 100, 50}},
       "H"},
      {"round trips: too far past the walk's place",
       kContentRoundTrips,
       empty,
       {{Place::Files, true, true, true, 178, 50}, waiting},
       "pB"},
      {"round trips: too far into a directory ahead",
       kNamesRoundTrips,
       empty,
       {{Place::Files, false, true, true, 128, 0}},
       "p"},
      // Four workers on round trips: only the eight directories nearest the walk.
      {"round trips: the nearest only",
       kNamesRoundTrips,
       empty,
       {begun, begun, begun, begun, begun, begun, begun, begun, waiting},
       "ppppppppS"},
      // Round trips: a window full of what lies further on (listed before the walk went into a
      // deep directory) still lets the walk's next directory be read ahead, and that one only.
      {"round trips, a full window: the walk's next directory",
       kNamesRoundTrips,
       filesFull,
       {waiting, waiting},
       "B"},
      {"round trips, a full window: no other", kNamesRoundTrips, filesFull, {begun, waiting}, "pp"},
      {"locally: however far",
       kNames,
       empty,
       {begun, begun, begun, begun, begun, begun, begun, begun, waiting},
       "ppppppppB"},
  };
  // The figures the cases are written for.
  ReadAheadPolicy policy;
  policy.roundTripNearestPerWorker = 2;
  policy.roundTripFilesAhead = 128;
  for (const Case& c : cases) {
    const ReadAheadPlan plan(policy, c.mode, 4, 1004);
    EXPECT_EQ(Steps(plan, c.window, c.places), c.steps) << c.name;
  }
}

TEST(ReadAheadPlan, TheWalkWaitsOnlyWhereWaitingCostsLessThanDoingIt) {
  struct Case {
    const char* name;
    ReadAheadMode mode;
    FileInWork file;
    bool scanRoom;
    bool workersLeft;
    bool waitsToTake;
    bool waitsFor;
  };
  const ReadAheadPolicy policy;
  const std::uint64_t small = policy.waitForScanUpTo;
  const std::uint64_t large = policy.waitForScanUpTo + 1;
  const std::uint64_t notOpen = std::uint64_t(-1);
  const std::vector<Case> cases = {
      {"names: a look-up under way", kNames, {false, true, notOpen}, true, true, false, true},
      {"content: a small scan under way", kContent, {false, true, small}, true, true, true, true},
      {"content: a large scan is done again",
       kContent,
       {false, true, large},
       true,
       true,
       true,
       false},
      {"content: one not begun is done by the walk",
       kContent,
       {true, false, notOpen},
       true,
       true,
       false,
       false},
      {"round trips: one not begun is waited for",
       kNamesRoundTrips,
       {true, false, notOpen},
       true,
       true,
       true,
       true},
      {"round trips: not with no worker left",
       kNamesRoundTrips,
       {true, false, notOpen},
       true,
       false,
       true,
       false},
      {"round trips: a scan not begun, no room",
       kContentRoundTrips,
       {true, false, notOpen},
       false,
       true,
       true,
       false},
      {"round trips: a scan not open yet",
       kContentRoundTrips,
       {false, true, notOpen},
       false,
       true,
       true,
       true},
      {"round trips: a large scan under way",
       kContentRoundTrips,
       {false, true, large},
       true,
       true,
       true,
       false},
      {"a file done is not waited for",
       kContentRoundTrips,
       {false, false, small},
       true,
       true,
       true,
       false},
  };
  for (const Case& c : cases) {
    const ReadAheadPlan plan(policy, c.mode, 4, 1000);
    EXPECT_EQ(plan.WalkWaitsToTake(c.file), c.waitsToTake) << c.name;
    EXPECT_EQ(plan.WalkWaitsFor(c.file, c.scanRoom, c.workersLeft), c.waitsFor) << c.name;
  }
}

TEST(ReadAheadPlan, ListedDirectoriesStayOpenAndPlaceChildrenUpToTheBounds) {
  struct Case {
    const char* name;
    std::size_t open;
    std::size_t known;
    std::size_t children;
    bool walkThere;
    bool keepsOpen;
    std::size_t first;
    std::size_t places;
  };
  ReadAheadPolicy policy;
  policy.directoriesKnown = 100;
  // 104 spare, four workers: 100 for directories.
  const std::vector<Case> cases = {
      {"room", 10, 10, 10, false, true, 0, 10},
      {"half the descriptors", 50, 10, 10, false, true, 0, 10},
      {"past half the descriptors", 51, 10, 10, false, false, 0, 10},
      {"the known at their bound", 10, 90, 10, false, true, 0, 10},
      {"the known past it: filled up to it", 10, 91, 10, false, true, 0, 9},
      {"no room left", 10, 100, 10, false, true, 0, 0},
      {"known beyond the bound", 10, 130, 10, false, true, 0, 0},
      {"the walk there: many children are the workers'", 10, 10, 10, true, true, 0, 10},
      {"the walk there: an only child is its own", 10, 10, 1, true, true, 1, 0},
      {"an only child, the walk not there", 10, 10, 1, false, true, 0, 1},
      {"no children", 10, 10, 0, true, true, 0, 0},
  };
  for (const Case& c : cases) {
    const ReadAheadPlan plan(policy, kNames, 4, 104);
    EXPECT_EQ(plan.KeepsOpen(c.open), c.keepsOpen) << c.name;
    const ReadAheadPlan::ChildPlaces places = plan.Places(c.known, c.children, c.walkThere);
    EXPECT_EQ(places.first, c.first) << c.name;
    EXPECT_EQ(places.count, c.places) << c.name;
  }
}

TEST(ReadAheadPlan, ADirectoryTheWalkListedItselfIsReadAheadFromOnlyWithWorkInIt) {
  struct Case {
    const char* name;
    std::size_t subdirectories;
    std::size_t files;
    bool readsAhead;
  };
  const std::vector<Case> cases = {
      {"empty", 0, 0, false},
      // A chain: the walk goes to its only subdirectory next, and lists that itself too.
      {"an only subdirectory", 1, 0, false},
      {"two subdirectories", 2, 0, true},
      {"files to look up or scan", 0, 1, true},
      {"an only subdirectory and files", 1, 3, true},
  };
  for (const ReadAheadMode mode : {kNames, kContent}) {
    const ReadAheadPlan plan(ReadAheadPolicy{}, mode, 4, 104);
    for (const Case& c : cases) {
      EXPECT_EQ(plan.ReadsAheadFrom(c.subdirectories, c.files), c.readsAhead) << c.name;
    }
  }
}

TEST(ReadAheadPlan, AListingReadNearTheWalkIsTakenWithNoLook) {
  ReadAheadPolicy policy;
  policy.nearWalk = 10;
  const ReadAheadPlan plan(policy, kNames, 4, 104);
  struct Case {
    const char* name;
    std::uint64_t listedAt;  // directories the walk had entered when it was read
    std::uint64_t now;       // and when the walk comes to it
    bool near;
  };
  const std::vector<Case> cases = {
      // Read before the walk entered any directory: before anything the walk did.
      {"read at the start", 0, 1, false},    {"read at the start, come to at once", 0, 0, false},
      {"read as the walk came", 5, 5, true}, {"read the bound before", 5, 15, true},
      {"read further before", 5, 16, false}, {"read the bound before, far on", 1000, 1010, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(plan.ReadNear(c.listedAt, c.now), c.near) << c.name;
  }
}

}  // namespace
}  // namespace trovix
