// What reading a walk's directories ahead on other threads needs of a file system, beside
// find and open: directories opened relative to their parents and listed once each, the files
// a files pass would deliver looked up or opened there, and, on the walk's own thread, a
// listing taken in place of reading a directory again and the checks that tell whether a file
// read ahead is still the one the walk's entry shows. A file system offers it by also
// deriving from this interface.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/Clock.h"
#include "platform/FileSystem.h"

namespace trovix {

// What tells one state of a file from another: a file read ahead is taken as read only while
// the walk's entry still shows the same stamp. It names the directory the file was found in,
// and whether the file was reached as itself rather than through a link.
struct FileStamp {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t modifiedNs = 0;
  std::int64_t changedNs = 0;
  std::uint64_t directoryDevice = 0;
  std::uint64_t directoryInode = 0;
  bool plain = false;
  bool operator==(const FileStamp&) const = default;
};

// A directory opened for reading ahead. Any thread may use it; it keeps a descriptor open
// until it is gone.
class AheadDirectory {
 public:
  virtual ~AheadDirectory() = default;
};

// One directory listed once: the names its files pass may deliver (links among them, which
// the walk follows or passes over by its own rules) and those of the subdirectories its
// directory pass would enter, both in delivery order. The names live as
// long as the listing, which never changes once made, so any thread may hold it.
class AheadListing {
 public:
  virtual ~AheadListing() = default;
  std::vector<std::string_view> files;
  std::vector<std::string_view> subdirectories;
};

// How long a listing read ahead, and what its source looked up with it, may be taken as it
// was read, without the walk looking at the directory again: until `until` by `clock`, and
// while the program's count of the moments it changed files itself is still
// `changesAtListing`, as it was before the listing was read. Another program's change within
// that time is one the walk could as well have come before.
// The one file the program keeps writing meanwhile, when it names one (`written`), is no part
// of the trust: what was found of it is looked at again.
struct ListingTrust {
  const Clock* clock = nullptr;
  const std::atomic<std::uint64_t>* changes = nullptr;
  std::uint64_t changesAtListing = 0;
  std::chrono::steady_clock::time_point until{};
  bool written = false;
  std::uint64_t writtenDevice = 0;
  std::uint64_t writtenInode = 0;
  // The walk read the listing itself, through the directory offered with it, at this very
  // step: it is what a find-first would read there, taken without looking again.
  bool byWalk = false;
  // Read while the walk was near the directory (a few directories before it came to it, by
  // the read-ahead's policy): while the trust holds, the listing is taken without looking at
  // the directory's times again, as if the walk had listed it that much earlier.
  bool near = false;

  // Whether the listing, and what was read with it, may still be taken as read.
  bool Holds() const {
    return clock != nullptr && changes != nullptr &&
           changes->load(std::memory_order_acquire) == changesAtListing && clock->Now() <= until;
  }
  // Whether what was read of the file `device`/`inode` under this trust may be taken as read:
  // while the trust holds, and never for the file the program keeps writing. The one rule for
  // a file's result and for what was seen through a link alike.
  bool Covers(std::uint64_t device, std::uint64_t inode) const {
    return !(written && device == writtenDevice && inode == writtenInode) && Holds();
  }
};

class ReadAheadSource {
 public:
  virtual ~ReadAheadSource() = default;

  // The walk's thread. The directory a find-first of `directory` (drive, colon, directory
  // part ending in a backslash) would search, opened; nothing when there is none.
  virtual std::unique_ptr<AheadDirectory> OpenDirectory(std::string_view directory) = 0;
  // Any thread. The subdirectory `name` that `parent`'s listing holds, opened as the walk
  // enters a listed directory: never through a link. Nothing when it cannot be opened, or
  // lies on another file system (which the walk's own rules decide).
  virtual std::unique_ptr<AheadDirectory> OpenSubdirectory(const AheadDirectory& parent,
                                                           std::string_view name) = 0;
  // Any thread. Lists `directory` once, for a files pass with the DOS file pattern `pattern`;
  // nothing when it cannot be read.
  virtual std::shared_ptr<const AheadListing> List(const AheadDirectory& directory,
                                                   std::string_view pattern) = 0;
  // The walk's thread. The listing the find-first that filled `record` (a files pass) read of
  // its directory, sorted as List sorts a listing for `pattern`: for a directory the walk
  // listed itself, so that what lies below it may be read ahead without reading it again.
  // Nothing when the record holds no listing.
  virtual std::shared_ptr<const AheadListing> ListedByWalk(const FindRecord& record,
                                                           std::string_view pattern) = 0;
  // Any thread. For a search of names: the attributes, time, date and size of the listing's
  // file `file` and its stamp, from its status, without opening it. False leaves the file
  // to the walk (a link, or no regular file now).
  virtual bool LookUp(const AheadDirectory& directory, const AheadListing& listing,
                      std::size_t file, FindRecord& details, FileStamp& stamp) = 0;
  // Any thread. Opens the listing's file `file` for binary input as OpenFound would, filling
  // `details` and `stamp` from the open file; nothing leaves it to the walk.
  virtual std::unique_ptr<InputFile> Open(const AheadDirectory& directory,
                                          const AheadListing& listing, std::size_t file,
                                          FindRecord& details, FileStamp& stamp) = 0;

  // The walk's thread. The next find-first that reads a directory takes `listing` in place of
  // reading it, when it is that directory's and the directory, looked at after this call, is
  // as it was before the listing was read and has not changed too lately to tell.
  virtual void OfferListing(std::shared_ptr<const AheadListing> listing) = 0;
  // The walk's thread. The same for a listing of `directory` (opened by OpenSubdirectory)
  // while `trust` holds: the next find-first of that directory may take the directory as it
  // was opened and the listing as it was read, and the look-ups made with it, without looking
  // at them again. A source that cannot offers it as OfferListing does.
  virtual void OfferTrustedListing(std::shared_ptr<const AheadListing> listing,
                                   std::shared_ptr<const AheadDirectory> directory,
                                   const ListingTrust& trust) {
    (void)directory;
    (void)trust;
    OfferListing(std::move(listing));
  }
  // The walk's thread. The stamp of the file find-first or find-next last put in `record`, as
  // the entry shows it now, looked at as OpenFound would open it; false when it is no
  // regular file now.
  virtual bool StampFound(const FindRecord& record, FileStamp& stamp) = 0;
  // The walk's thread. Whether the entry `record` holds is a plain file (no link) named in the
  // very directory `stamp` was made in, the same directory and not merely one of the same
  // path, so that its name stands for what it stood for there. Told without looking at it.
  virtual bool InStampedDirectory(const FindRecord& record, const FileStamp& stamp) = 0;
  // The walk's thread. How many more descriptors reading ahead may hold open at once,
  // leaving the walk what it needs within the process's limit.
  virtual std::size_t DescriptorsToSpare() const = 0;
  // The walk's thread. How many bytes of address space the process may still take within
  // its limit; the most a size can hold when there is no limit.
  virtual std::size_t AddressSpaceToSpare() const = 0;
  // Any thread. Whether `directory`, read again now, still holds what `listing` was read from:
  // the same entries, by name and kind, in the same order. A source that cannot tell says no.
  virtual bool StillLists(const AheadDirectory& directory, const AheadListing& listing) {
    (void)directory;
    (void)listing;
    return false;
  }
  // The walk's thread. Whether each call to the file system of `directory` (drive, colon,
  // directory part) is a round trip that a thread waits out rather than works (a network
  // share, a user-space file system): there more threads help, and work is best spread thin.
  virtual bool RoundTrips(std::string_view directory) {
    (void)directory;
    return false;
  }
  // A worker's thread, holding nothing, before it takes its next work: a source may hold it
  // here (a test deciding when each listing and read happens).
  virtual void BeforeWork() {}
  // A worker's thread, before its first work, for a worker that will only open and read
  // files (Open): the source may give the thread resources of its own for that, so that it no
  // longer contends with the others for them (descriptors). True when it did: the thread then
  // asks the source for nothing but Open. A source that has none to give says no.
  virtual bool OwnResourcesForOpen() { return false; }
  // The walk's thread, once the workers of a read-ahead have ended or been left behind: what
  // threads with resources of their own let go of, the source may release now.
  virtual void WorkersEnded() {}
};

}  // namespace trovix
