// The file services over POSIX: DOS paths on drives mapped to host directories, find-first
// and find-next over real directories, and files opened for binary input. Behind this
// facade each job has its own file: directory listings (PosixDirectoryListing), the open
// directories and their descriptor budget (PosixDirectoryCache), the kernel file system
// guard (PosixMountGuard), DOS path resolution (PosixDosPath), find-first and find-next
// (PosixFind) and input files (PosixInputFile).
//
// A DOS path "x:\dir\name" maps to a host path below drive x's directory. Each component
// is taken by its exact name, or else by the first name of the directory (in delivery
// order) that equals it ignoring ASCII case; "." stays, ".." goes up but never above the
// drive's root, and empty components are ignored; a component ending in dots that names
// nothing is taken without them. "/" separates components like "\". A typed component may
// pass through a symbolic link only when the link leads inside the drive's directory, and
// never into another file system on a drive from the mount table, nor into proc, sysfs,
// devtmpfs or another kernel file system on any drive.
//
// Find-first and find-next deliver a directory's entries by name, ASCII letters compared as
// capitals and ties by bytes, as the mask says: regular files (symbolic links to them
// included when the file lies inside the drive's directory) that lie on none of the
// kernel's file systems (a /proc file mounted over a file of the drive is not delivered)
// for any mask, and with the directory bit (0x10) also "." and ".." first (except in a
// drive's root) and the subdirectories that do not lead into a file system the drive may
// not enter; names beginning with "." only when the mask has the hidden bit. Symbolic
// links to directories are never delivered. FIFOs, sockets and devices are never delivered
// nor opened, and a name holding a backslash is never delivered at all, since no DOS path
// could address it.
// Entry types come from the listing: a plain file of a search with the directory bit, or
// with kDetailsLater, comes without its details, which OpenFound or CompleteRecord add. With
// both, a link comes so too, unfollowed, and a subdirectory comes without its details and
// whatever file system it leads into: opening it decides whether the drive may enter it.
//
// A directory that any listing of its parent still held by a search holds (the walk's next
// level) is opened as that directory, never through a link put in its place since.
//
// A record's search reads its directory once; a directory search made with the record of
// a search for files of the same directory reuses that search's listing, as a walk's
// directory pass follows its files pass. Reading ahead (PosixReadAhead), other threads open
// directories relative to their parents' descriptors and list them, each listing with the
// directory's status taken before the reading; a find-first takes an offered one in place of
// reading the directory when the directory's device, inode, change and modification times,
// looked at after the offer, are those, on a file system that keeps directory times, and both
// times lay kSharedListingMargin before the reading (a file system with coarse times could
// give a change made just after them the same times). Whatever a worker reading ahead hands
// over (a directory it opened, a file it looked up or read, a link it followed) is taken only
// where the rules above would take it: the walk judges it again.
//
// Attributes: directory 0x10 or archive 0x20; hidden 0x02 for a name beginning with "."
// (other than "." and ".."); read-only 0x01 when the write bit of the mode's class that
// applies to the effective user (owner, group, others) is clear. No system bit.
#pragma once

#include <chrono>
#include <memory>

#include "platform/FileSystem.h"
#include "platform/ReadAheadSource.h"
#include "platform/posix/DriveTable.h"

namespace trovix {

class PosixFileSystem final : public FileSystem, public ReadAheadSource {
 public:
  // Directory descriptors kept open by the records of a walk; deeper levels are closed
  // and reopened on demand. Never more than half of what the process's limit leaves when
  // the file system is made.
  static constexpr std::size_t kDefaultDescriptorBudget = 128;
  // How long before the reading of a listing made ahead a directory's times must lie for the
  // listing to be taken.
  static constexpr std::chrono::nanoseconds kSharedListingMargin = std::chrono::seconds(3);

  // The drives of this process (SystemDriveTable).
  PosixFileSystem();
  explicit PosixFileSystem(std::vector<MappedDrive> drives,
                           std::size_t descriptorBudget = kDefaultDescriptorBudget);
  ~PosixFileSystem() override;
  PosixFileSystem(const PosixFileSystem&) = delete;
  PosixFileSystem& operator=(const PosixFileSystem&) = delete;

  bool FindFirst(std::string_view path, std::uint8_t attributes, FindRecord& record) override;
  bool FindNext(FindRecord& record) override;
  bool CompleteRecord(FindRecord& record) override;
  std::unique_ptr<InputFile> OpenFound(FindRecord& record) override;

  std::unique_ptr<AheadDirectory> OpenDirectory(std::string_view directory) override;
  std::unique_ptr<AheadDirectory> OpenSubdirectory(const AheadDirectory& parent,
                                                   std::string_view name) override;
  std::shared_ptr<const AheadListing> List(const AheadDirectory& directory,
                                           std::string_view pattern) override;
  std::shared_ptr<const AheadListing> ListedByWalk(const FindRecord& record,
                                                   std::string_view pattern) override;
  bool LookUp(const AheadDirectory& directory, const AheadListing& listing, std::size_t file,
              FindRecord& details, FileStamp& stamp) override;
  std::unique_ptr<InputFile> Open(const AheadDirectory& directory, const AheadListing& listing,
                                  std::size_t file, FindRecord& details, FileStamp& stamp) override;
  void OfferListing(std::shared_ptr<const AheadListing> listing) override;
  void OfferTrustedListing(std::shared_ptr<const AheadListing> listing,
                           std::shared_ptr<const AheadDirectory> directory,
                           const ListingTrust& trust) override;
  bool StampFound(const FindRecord& record, FileStamp& stamp) override;
  bool InStampedDirectory(const FindRecord& record, const FileStamp& stamp) override;
  bool RoundTrips(std::string_view directory) override;
  bool StillLists(const AheadDirectory& directory, const AheadListing& listing) override;
  std::size_t DescriptorsToSpare() const override;
  std::size_t AddressSpaceToSpare() const override;
  // A descriptor table of the thread's own (see PosixOwnTable.h).
  bool OwnResourcesForOpen() override;
  void WorkersEnded() override;

  std::vector<Drive> Drives() const override;
  int CurrentDrive() const override;
  std::optional<std::string> CurrentDirectory(std::size_t bufferSize) const override;

  std::optional<std::string> HostPath(std::string_view dosPath) const override;
  std::unique_ptr<InputFile> OpenForRead(std::string_view dosPath) override;

  // The margin for the listings made ahead (tests shorten it, so that trees they have just
  // made are taken).
  void SetSharedListingMargin(std::chrono::nanoseconds margin);
  // The clock whose wall time the margin is measured back from (the machine's unless set), for
  // a test that ages a tree without waiting; it must outlive the file system.
  void SetClock(const Clock& clock);
  // Directory times are taken to tell nothing of a change on any file system, as on a
  // user-space one, where a listing made ahead holds only while its trust does (tests).
  void IgnoreDirectoryTimes();
  // Whether the threads reading ahead leave out what the walk would not take from them:
  // another file system, a link out of the drive, a link in place of a listed directory. A
  // saving only, on by default: the walk judges everything it takes by its own rules, which
  // tests show by turning the saving off. Set before a search.
  void SetAheadBoundaryChecks(bool on);

  // Directory descriptors held open right now by live records.
  std::size_t OpenDirectoryCount() const;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace trovix
