// What the rooms of the POSIX file services share: the state behind the PosixFileSystem
// facade and the find handle. Each member function lives in the file of its job: DOS path
// resolution, find-first and find-next, files opened for input, and the facade itself.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeinfo>
#include <vector>

#include "PosixDirectoryCache.h"
#include "PosixDirectoryListing.h"
#include "PosixMountGuard.h"
#include "PosixOwnTable.h"
#include "platform/FileSystem.h"
#include "platform/ReadAheadSource.h"
#include "platform/posix/DriveTable.h"
#include "platform/posix/PosixFileSystem.h"

namespace trovix {

// The parts of a DOS path: "x:" + directory (up to and including the last separator) +
// leaf.
struct DosPath {
  std::size_t drive = 0;
  std::string_view directory;
  std::string_view leaf;
};

// Where a find-first search stands, and which entry its record holds: everything a later
// call needs to reach that entry comes from here, never from what another call last saw.
class PosixFindHandle final : public FindHandle {
 public:
  static constexpr std::size_t kDot = std::size_t(-3);
  static constexpr std::size_t kDotDot = std::size_t(-2);
  static constexpr std::size_t kNone = std::size_t(-1);

  // The directory searched and its listing. After a search without the directory bit has
  // ended, both stay until the record's next find-first, which reuses the listing when it
  // searches the same directory for its subdirectories, as a walk does next.
  std::shared_ptr<Level> level;
  std::shared_ptr<const Listing> listing;
  std::string pattern;
  bool directories = false;  // the mask has the directory bit
  bool hidden = false;       // the mask has the hidden bit
  bool detailsLater = false;
  // The listing read ahead it came from, while its trust holds: the entries a worker looked
  // at are taken as it found them.
  std::shared_ptr<const struct PosixAheadListing> ahead;
  ListingTrust trust;
  bool ended = true;
  std::size_t position = 0;     // the next entry of the listing to look at, or kDot, kDotDot
  std::size_t current = kNone;  // the listing entry the record holds
  bool pending = false;         // its size, time, date and read-only bit are still to come
};

// The record's handle as this file system's, or none. Asked for at every entry: the handle's
// class is final, so comparing its type is enough, and cheaper than a cast's search.
inline PosixFindHandle* PosixHandle(const FindRecord& record) {
  FindHandle* handle = record.handle.get();
  return handle != nullptr && typeid(*handle) == typeid(PosixFindHandle)
             ? static_cast<PosixFindHandle*>(handle)
             : nullptr;
}

// A directory's status taken before its listing was read: `trusted` when its times lay far
// enough in the past then that any later change shows in them.
struct ListingStamp {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  struct timespec modified {};
  struct timespec changed {};
  bool trusted = false;
  bool keepsTimes = false;  // its file system gives directories new times at every change
};

// A directory opened for reading ahead, with its status taken when it was opened and whether
// its file system gives directories new times at every change of their entries. One opened
// below another (`child`) has its name there and the parent's identity, so that the walk can
// take it as the directory it would open itself; `rootPath` is the drive's directory as the
// kernel names it, which a link must lead into.
struct PosixAheadDirectory final : AheadDirectory {
  PosixAheadDirectory() = default;
  // Its descriptor is the shared table's, whichever thread lets go of it last.
  ~PosixAheadDirectory() override { CloseInSharedTable(fd.release()); }
  PosixAheadDirectory(const PosixAheadDirectory&) = delete;
  PosixAheadDirectory& operator=(const PosixAheadDirectory&) = delete;

  ScopedFd fd;
  // Tells it from every other, for the threads that open its files from tables of their own.
  const std::uint64_t serial = NextDirectorySerial();
  struct stat st {};
  bool keepsTimes = false;
  bool child = false;
  std::string name;
  std::uint64_t parentDevice = 0;
  std::uint64_t parentInode = 0;
  std::shared_ptr<const std::string> rootPath;
};

// What a worker found of a listing entry the walk would look at: a subdirectory on the
// directory's own device, a link leading to a regular file of the drive on it, with the
// details its record takes, or an entry the walk's look would pass over. Unknown leaves the
// look to the walk (another device, whose rules are the walk's, or an entry not looked at).
struct LookedEntry {
  enum Kind : unsigned char { Unknown, Passed, LinkedFile };
  Kind kind = Unknown;
  std::uint8_t readOnly = 0;
  std::uint16_t time = 0;
  std::uint16_t date = 0;
  // For a linked file, 1 + the index in the listing's `targets` of what showed the worker that
  // the link stays inside the drive; 0 when nothing did.
  std::uint16_t target = 0;
  std::uint64_t size = 0;
  std::uint64_t device = 0;  // of the file a link leads to
  std::uint64_t inode = 0;
};

// A listing read ahead: the directory's whole listing, as a find-first would take it, with the
// status the directory had before it was read, and for each file the listing's entry and its
// kind (a listing that cannot tell a kind has it looked up).
struct PosixAheadListing final : AheadListing {
  std::shared_ptr<const Listing> listing;
  ListingStamp stamp;
  std::vector<std::uint32_t> fileEntries;
  std::vector<unsigned char> fileTypes;
  std::vector<LookedEntry> looked;  // one for each entry of `listing`, or none without links
  // For links leading to files: the link's text where it names a file of the directory, else
  // the path the kernel gives the file it leads to, which the walk judges by its own rules.
  std::vector<std::string> targets;

  const LookedEntry& Looked(std::size_t entry) const {
    static const LookedEntry kUnknown;
    return entry < looked.size() ? looked[entry] : kUnknown;
  }
};

bool SameTime(const struct timespec& a, const struct timespec& b);

// Whether a listing of `parent` that searches still hold shows `given` as a directory, and,
// with `inode`, as that very directory: its entry reports that inode.
bool ListsDirectory(const Level& parent, std::string_view given,
                    const std::uint64_t* inode = nullptr);

// Whether the link `name` of the directory open on `dirFd` leads, in one step, to a regular
// file of that same directory (a library's version link, say), with that file's status in
// `st`: its text is a name without "/", which names a regular file there. Such a link stays
// inside whatever holds the directory. False leaves the link to the full look. `text`, when
// given, gets the link's text.
bool LinksWithinDirectory(int dirFd, const char* name, struct stat& st,
                          std::string* text = nullptr);

// Whether what `fd` (any descriptor, O_PATH included) stands for lies in the directory the
// kernel names `root`; false for an empty root. `path`, when given, gets the path the kernel
// gives it, whenever one had to be asked for (not for the root of the tree).
bool DescriptorInside(int fd, const std::string& root, std::string* path = nullptr);

// Whether `path` is `root` or lies below it, both as the kernel names them.
bool PathInside(const std::string& path, const std::string& root);

class PosixFileSystem::Impl {
 public:
  Impl(std::vector<MappedDrive> drives, std::size_t budget);

  bool FindFirst(std::string_view path, std::uint8_t attributes, FindRecord& record);
  bool FindNext(FindRecord& record);
  bool CompleteRecord(FindRecord& record);
  bool LeadsToFile(Level& level, const char* cname, struct stat& st);
  bool OnEnterableDevice(Level& level, const char* cname, const struct stat& st);
  std::unique_ptr<InputFile> OpenFound(FindRecord& record);
  // Reading ahead (PosixReadAhead).
  std::unique_ptr<AheadDirectory> OpenDirectory(std::string_view directory);
  // Whether the file system of the directory open on `fd` gives directories new times at every
  // change; and drive `drive`'s directory as the kernel names it, shared.
  bool KeepsTimes(int fd) const;
  std::shared_ptr<const std::string> RootPathOf(std::size_t drive);
  std::unique_ptr<AheadDirectory> OpenSubdirectory(const AheadDirectory& parent,
                                                   std::string_view name) const;
  std::shared_ptr<const AheadListing> List(const AheadDirectory& directory,
                                           std::string_view pattern) const;
  std::shared_ptr<const AheadListing> ListedByWalk(const FindRecord& record,
                                                   std::string_view pattern);
  bool LookUp(const AheadDirectory& directory, const AheadListing& listing, std::size_t file,
              FindRecord& details, FileStamp& stamp) const;
  std::unique_ptr<InputFile> Open(const AheadDirectory& directory, const AheadListing& listing,
                                  std::size_t file, FindRecord& details, FileStamp& stamp) const;
  void OfferListing(std::shared_ptr<const AheadListing> listing);
  void OfferTrustedListing(std::shared_ptr<const AheadListing> listing,
                           std::shared_ptr<const AheadDirectory> directory,
                           const ListingTrust& trust);
  bool StampFound(const FindRecord& record, FileStamp& stamp);
  bool InStampedDirectory(const FindRecord& record, const FileStamp& stamp);
  bool RoundTrips(std::string_view directory);
  bool StillLists(const AheadDirectory& directory, const AheadListing& listing) const;
  std::size_t DescriptorsToSpare() const;
  std::size_t AddressSpaceToSpare() const;
  void SetSharedListingMargin(std::chrono::nanoseconds margin) { sharedListingMargin_ = margin; }
  void SetClock(const Clock& clock) { clock_ = &clock; }
  void IgnoreDirectoryTimes() { directoryTimesIgnored_ = true; }
  void SetAheadBoundaryChecks(bool on) { aheadChecks_ = on; }
  std::vector<Drive> Drives() const;
  int CurrentDrive() const;
  std::optional<std::string> CurrentDirectory(std::size_t bufferSize) const;
  std::optional<std::string> HostPath(std::string_view dosPath);
  std::unique_ptr<InputFile> OpenForRead(std::string_view dosPath);
  std::size_t OpenDirectoryCount() const { return pool_->Open(); }

  // Read only what never changes after construction, so the read-ahead's threads call them.
  void FillDetails(FindRecord& record, const struct stat& st) const;
  bool Writable(const struct stat& st) const;

 private:
  struct CachedLevel {
    std::string given;  // the component as written in the path (empty for the root)
    std::weak_ptr<Level> level;
  };
  struct Located {
    std::size_t drive;
    std::string relative;  // below the drive's directory, "/" separated, no leading "/"
  };

  // DOS path resolution.
  bool SplitDosPath(std::string_view path, DosPath& out) const;
  std::shared_ptr<Level> Resolve(std::size_t drive, std::string_view directory);
  void ParseComponents(std::string_view text, std::size_t& shared, bool& simple);
  std::shared_ptr<Level> OpenRoot(std::size_t drive);
  std::shared_ptr<Level> OpenChild(const std::shared_ptr<Level>& parent, std::string_view given);
  // Whether the directory `child` describes, open on `fd`, found in the directory `parent`
  // describes, may be entered from drive `drive`.
  bool MayEnter(int fd, const struct stat& parent, const struct stat& child, std::size_t drive);
  std::string HostPathOf(const Level& level) const;
  // Whether what `fd` (any descriptor, O_PATH included) stands for lies in drive `drive`'s
  // directory: a symbolic link may be passed only when it leads there.
  bool InsideDrive(int fd, std::size_t drive) const;
  // Whether drive `drive`'s directory is the root of the tree, which holds every place.
  bool WholeTree(std::size_t drive) const {
    return drive < rootPaths_.size() && rootPaths_[drive] == "/";
  }
  // Whether what a worker saw of the linked file `looked` of `listing` shows, by the walk's
  // rules, that the link stays inside drive `drive`.
  bool SeenInside(const PosixAheadListing& listing, const LookedEntry& looked,
                  std::size_t drive) const;
  bool EnsureOpen(Level& level) { return trovix::EnsureOpen(level, chain_); }

  // Find-first and find-next.
  bool Advance(PosixFindHandle& handle, FindRecord& record);
  std::shared_ptr<const Listing> TakeOffered(Level& level,
                                             std::shared_ptr<const PosixAheadListing>& ahead,
                                             ListingTrust& trust);
  // The directory offered with a trusted listing, as the level of `given` below `parent`,
  // when it is that directory and the trust still holds.
  std::shared_ptr<Level> AdoptOffered(const std::shared_ptr<Level>& parent, std::string_view given);
  void LookAhead(const PosixAheadDirectory& dir, PosixAheadListing& out, std::size_t entry) const;
  // Sorts the entries of `out`'s listing, of the directory open on `fd`, into the files a files
  // pass with `pattern` delivers and the subdirectories the walk enters; with `dir` (the
  // directory as a worker opened it), what links lead to is looked at too.
  void Sort(int fd, const PosixAheadDirectory* dir, std::string_view pattern,
            PosixAheadListing& out) const;
  void Fill(FindRecord& record, std::string_view name, const struct stat& st,
            std::uint8_t kind) const;

  std::optional<Located> Locate() const;

  std::vector<MappedDrive> drives_;
  std::size_t budget_;
  std::shared_ptr<DescriptorPool> pool_;
  // The descriptors the process's table was made ready for at the start (none when it could
  // not be): reading ahead holds no more, so the table never grows while threads share it.
  std::size_t table_ = 0;
  MountGuard mounts_;
  uid_t euid_ = 0;
  gid_t egid_ = 0;
  std::vector<gid_t> groups_;
  // Each drive's directory as the kernel names it, taken whenever its root is opened;
  // empty while unknown.
  std::vector<std::string> rootPaths_;
  // Each drive's root level while anything holds it.
  std::vector<std::weak_ptr<Level>> roots_;

  // The latest resolved directory, a cache only: its drive, its levels (root first) and,
  // when it was written plainly ("\a\b\": no ".", "..", empty component or "/"), its text
  // and the end of each component in it, which lets the next path find the shared prefix
  // by comparing bytes. Levels no record holds any longer are reopened.
  std::size_t cacheDrive_ = std::size_t(-1);
  std::vector<CachedLevel> cache_;
  bool cachePlain_ = false;
  std::string cacheText_;
  std::vector<std::size_t> cacheEnds_;

  // Listings read ahead: how long before their reading a directory's times must lie for them
  // to be taken, the one offered to the next find-first that reads a directory, and how many
  // directory statuses had been taken when it was offered (a level's own status must come
  // later).
  std::chrono::nanoseconds sharedListingMargin_ = kSharedListingMargin;
  // The wall clock the margin is measured on; whether directory times are taken to tell
  // nothing on every file system, as on a user-space one.
  const Clock* clock_ = &MachineClock::Instance();
  bool directoryTimesIgnored_ = false;
  // Whether the threads reading ahead leave out what the walk would not take from them
  // (another file system, a link out of the drive): a saving only, as the walk judges all it
  // takes. Set before a search, read by its threads.
  bool aheadChecks_ = true;
  std::shared_ptr<const AheadListing> offered_;
  // Each drive's root path as the directories opened for reading ahead share it.
  std::vector<std::shared_ptr<const std::string>> rootPathShared_;
  std::uint64_t offeredAtStatus_ = 0;
  // With a trusted offer: the directory it was read from, and how long the trust lasts.
  std::shared_ptr<const PosixAheadDirectory> offeredDirectory_;
  ListingTrust offeredTrust_;
  std::uint64_t statuses_ = 0;

  // Scratch space.
  std::vector<std::string_view> tail_;  // components of the part of a path not shared
  std::vector<Level*> chain_;           // levels being reopened
  std::vector<char> direntBuffer_;
};

}  // namespace trovix
