// Reading ahead over POSIX: directories opened relative to their parents' descriptors and
// listed once, their files looked up or opened relative to theirs, on any thread; and on the
// walk's thread the listing a find-first takes in place of reading a directory again, the
// stamps that tell a file read ahead from a later state, and the descriptors to spare.
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>

#include "PosixFileSystemImpl.h"
#include "PosixInputFile.h"
#include "platform/dos/DosTime.h"
#include "platform/dos/DosWildcard.h"

namespace trovix {
namespace {

// Descriptors the walk keeps for itself beside its directories: the file it reads, a
// directory read again to look up a name ignoring case, the list file, standard streams.
constexpr std::size_t kWalkReserve = 16;

bool IsHiddenName(std::string_view name) noexcept {
  return !name.empty() && name[0] == '.';
}

bool Before(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

// File systems whose directories take new change and modification times whenever an entry
// comes, goes or is renamed: a listing of theirs can be told from later states.
bool KeepsDirectoryTimes(long type) {
  switch (type) {
    case 0xEF53:      // ext2, ext3, ext4
    case 0x58465342:  // xfs
    case 0x9123683E:  // btrfs
    case 0x01021994:  // tmpfs
    case 0xF2F52010:  // f2fs
      return true;
    default:
      return false;
  }
}

// File systems whose every call goes to another process or machine and back.
bool CallsRoundTrip(long type) {
  switch (type) {
    case 0x65735546:  // FUSE
    case 0x6969:      // NFS
    case 0xFF534D42:  // CIFS
    case 0xFE534D42:  // SMB2
    case 0x517B:      // SMB
    case 0x01021997:  // 9P
    case 0x00C36400:  // Ceph
    case 0x5346414F:  // AFS
      return true;
    default:
      return false;
  }
}

// The stamp of the file `st` describes, found in the directory `directory` describes, reached
// as itself (`plain`) or through a link.
FileStamp StampOf(const struct stat& st, const struct stat& directory, bool plain) {
  FileStamp stamp;
  stamp.device = std::uint64_t(st.st_dev);
  stamp.inode = std::uint64_t(st.st_ino);
  stamp.size = std::uint64_t(st.st_size);
  stamp.modifiedNs = std::int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  stamp.changedNs = std::int64_t(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
  stamp.directoryDevice = std::uint64_t(directory.st_dev);
  stamp.directoryInode = std::uint64_t(directory.st_ino);
  stamp.plain = plain;
  return stamp;
}

// Descriptors open in this process now.
std::size_t OpenDescriptors(std::size_t limit) {
  std::size_t open = 0;
  if (DIR* fds = ::opendir("/proc/self/fd")) {
    while (const dirent* entry = ::readdir(fds)) open += entry->d_name[0] != '.';
    ::closedir(fds);
    return open > 0 ? open - 1 : 0;  // the listing's own
  }
  for (std::size_t fd = 0; fd < limit && fd < 65536; ++fd) {
    open += ::fcntl(int(fd), F_GETFD) != -1;
  }
  return open;
}

// The getdents buffer of a thread that lists, kept from one listing to the next and freed
// when the thread ends. A thread_local object with a destructor would not do: the C library
// registers such a destructor at the thread's first use, and ends the process when it has no
// memory for that. Here the thread holds a plain pointer, and the buffer's end comes through a
// key, whose slot in the thread takes no memory; without the key a buffer serves one listing.
class ListingBuffer {
 public:
  ListingBuffer() {
    if (tKept != nullptr) {
      buffer_ = tKept;
      return;
    }
    own_ = std::make_unique<std::vector<char>>();
    buffer_ = own_.get();
    const Key& key = TheKey();
    if (key.made && ::pthread_setspecific(key.key, buffer_) == 0) tKept = own_.release();
  }
  ListingBuffer(const ListingBuffer&) = delete;
  ListingBuffer& operator=(const ListingBuffer&) = delete;

  std::vector<char>& operator*() { return *buffer_; }

 private:
  struct Key {
    pthread_key_t key{};
    bool made = false;
  };
  // Made once and never deleted, so that it registers nothing at the program's end either.
  static const Key& TheKey() {
    static const Key key = [] {
      Key made;
      made.made = ::pthread_key_create(&made.key, [](void* buffer) {
                    delete static_cast<std::vector<char>*>(buffer);
                  }) == 0;
      return made;
    }();
    return key;
  }

  static thread_local std::vector<char>* tKept;
  std::unique_ptr<std::vector<char>> own_;
  std::vector<char>* buffer_ = nullptr;
};

thread_local std::vector<char>* ListingBuffer::tKept = nullptr;

const PosixAheadDirectory& Posix(const AheadDirectory& directory) {
  return static_cast<const PosixAheadDirectory&>(directory);
}

const PosixAheadListing& Posix(const AheadListing& listing) {
  return static_cast<const PosixAheadListing&>(listing);
}

}  // namespace

bool SameTime(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

std::unique_ptr<AheadDirectory> PosixFileSystem::Impl::OpenDirectory(std::string_view directory) {
  DosPath dos;
  if (!SplitDosPath(directory, dos) || !dos.leaf.empty()) return nullptr;
  // A directory below another is opened from its parent, as the walk's find-first would open
  // it, and taken by that find-first as the directory it opens: one open, as on one job.
  const std::string_view inner = dos.directory.substr(0, dos.directory.size() - 1);
  const std::size_t split = inner.rfind('\\');
  if (split != std::string_view::npos && split + 1 < inner.size()) {
    const std::string_view name = inner.substr(split + 1);
    if (name != "." && name != ".." && name.find('/') == std::string_view::npos) {
      const std::shared_ptr<Level> parent = Resolve(dos.drive, dos.directory.substr(0, split + 1));
      if (parent && parent->LiveChild(name) == nullptr && EnsureOpen(*parent)) {
        auto out = std::make_unique<PosixAheadDirectory>();
        const std::string cname(name);
        out->fd.reset(::openat(parent->fd, cname.c_str(), kDirectoryFlags));
        if (out->fd.get() >= 0 && ::fstat(out->fd.get(), &out->st) == 0 &&
            out->st.st_dev == parent->st.st_dev) {
          out->keepsTimes = KeepsTimes(out->fd.get());
          out->child = true;
          out->name = cname;
          out->parentDevice = std::uint64_t(parent->st.st_dev);
          out->parentInode = std::uint64_t(parent->st.st_ino);
          out->rootPath = RootPathOf(parent->drive);
          return out;
        }
      }
    }
  }
  const std::shared_ptr<Level> level = Resolve(dos.drive, dos.directory);
  if (!level || !EnsureOpen(*level)) return nullptr;
  // A descriptor of its own: the walk's reads its listing at its own position.
  auto out = std::make_unique<PosixAheadDirectory>();
  out->fd.reset(::openat(level->fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (out->fd.get() < 0 || ::fstat(out->fd.get(), &out->st) != 0 ||
      out->st.st_dev != level->st.st_dev || out->st.st_ino != level->st.st_ino) {
    return nullptr;
  }
  out->keepsTimes = KeepsTimes(out->fd.get());
  out->rootPath = RootPathOf(level->drive);
  return out;
}

bool PosixFileSystem::Impl::KeepsTimes(int fd) const {
  struct statfs fs {};
  return !directoryTimesIgnored_ && ::fstatfs(fd, &fs) == 0 && KeepsDirectoryTimes(long(fs.f_type));
}

std::shared_ptr<const std::string> PosixFileSystem::Impl::RootPathOf(std::size_t drive) {
  if (drive >= rootPaths_.size()) return std::make_shared<const std::string>();
  if (drive >= rootPathShared_.size()) rootPathShared_.resize(rootPaths_.size());
  std::shared_ptr<const std::string>& shared = rootPathShared_[drive];
  if (!shared || *shared != rootPaths_[drive]) {
    shared = std::make_shared<const std::string>(rootPaths_[drive]);
  }
  return shared;
}

std::unique_ptr<AheadDirectory> PosixFileSystem::Impl::OpenSubdirectory(
    const AheadDirectory& parent, std::string_view name) const {
  const PosixAheadDirectory& from = Posix(parent);
  const std::string cname(name);
  auto out = std::make_unique<PosixAheadDirectory>();
  out->fd.reset(::openat(from.fd.get(), cname.c_str(), kDirectoryFlags));
  // Unchecked, a link put in the listed directory's place is followed, as the walk never would.
  if (!aheadChecks_ && out->fd.get() < 0 && (errno == ELOOP || errno == ENOTDIR)) {
    out->fd.reset(::openat(from.fd.get(), cname.c_str(), kLinkedDirectoryFlags));
  }
  // Another file system is the walk's to decide on, by the drive's rules.
  if (out->fd.get() < 0 || ::fstat(out->fd.get(), &out->st) != 0 ||
      (aheadChecks_ && out->st.st_dev != from.st.st_dev)) {
    return nullptr;
  }
  out->keepsTimes = from.keepsTimes;
  out->child = true;
  out->name = cname;
  out->parentDevice = std::uint64_t(from.st.st_dev);
  out->parentInode = std::uint64_t(from.st.st_ino);
  out->rootPath = from.rootPath;
  return out;
}

// Looks at the link that is the listing's entry `entry` as the walk's find-next would: for
// the file it leads to. What the walk's rules alone decide (another device) stays Unknown.
// A subdirectory needs no look: the walk's directory pass takes it by its listed type.
void PosixFileSystem::Impl::LookAhead(const PosixAheadDirectory& dir, PosixAheadListing& out,
                                      std::size_t entry) const {
  // Made at the first link: most listings hold none.
  if (out.looked.empty()) out.looked.resize(out.listing->entries.size());
  LookedEntry& looked = out.looked[entry];
  const char* name = out.listing->CName(out.listing->entries[entry]);
  struct stat st {};
  std::string seen;  // what tells whether the link stays inside the drive
  if (!LinksWithinDirectory(dir.fd.get(), name, st, &seen)) {
    ScopedFd target(::openat(dir.fd.get(), name, O_PATH | O_CLOEXEC));
    if (target.get() < 0 || ::fstat(target.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
      looked.kind = LookedEntry::Passed;
      return;
    }
    const bool inside = dir.rootPath && DescriptorInside(target.get(), *dir.rootPath, &seen);
    if (aheadChecks_ && !inside) {
      looked.kind = LookedEntry::Passed;
      return;
    }
  }
  if (aheadChecks_ && st.st_dev != dir.st.st_dev) return;
  looked.kind = LookedEntry::LinkedFile;
  if (!seen.empty() && out.targets.size() < 0xFFFF) {
    out.targets.push_back(std::move(seen));
    looked.target = std::uint16_t(out.targets.size());
  }
  looked.size = std::uint64_t(st.st_size);
  looked.device = std::uint64_t(st.st_dev);
  looked.inode = std::uint64_t(st.st_ino);
  looked.readOnly = Writable(st) ? 0 : FaReadOnly;
  const DosDateTime stamp = PackDosDateTime(st.st_mtime);
  looked.time = stamp.time;
  looked.date = stamp.date;
}

std::shared_ptr<const AheadListing> PosixFileSystem::Impl::List(const AheadDirectory& directory,
                                                                std::string_view pattern) const {
  const PosixAheadDirectory& dir = Posix(directory);
  auto out = std::make_shared<PosixAheadListing>();
  // The status before the reading: a change during or after it shows in the times, which are
  // trusted only when they lay far enough in the past then.
  const auto wall =
      std::chrono::duration_cast<std::chrono::nanoseconds>(clock_->WallNow().time_since_epoch())
          .count();
  struct timespec now {};
  now.tv_sec = time_t(wall / 1000000000);
  now.tv_nsec = long(wall % 1000000000);
  // The status taken as the directory was opened, before anything was read through it.
  const struct stat& st = dir.st;
  ListingStamp& stamp = out->stamp;
  stamp.device = std::uint64_t(st.st_dev);
  stamp.inode = std::uint64_t(st.st_ino);
  stamp.modified = st.st_mtim;
  stamp.changed = st.st_ctim;
  struct timespec limit = now;
  limit.tv_sec -= sharedListingMargin_.count() / 1000000000;
  limit.tv_nsec -= sharedListingMargin_.count() % 1000000000;
  if (limit.tv_nsec < 0) {
    limit.tv_nsec += 1000000000;
    --limit.tv_sec;
  }
  stamp.keepsTimes = dir.keepsTimes;
  stamp.trusted = dir.keepsTimes && Before(st.st_mtim, limit) && Before(st.st_ctim, limit);

  auto listing = std::make_shared<Listing>();
  ListingBuffer buffer;
  if (!ReadListing(dir.fd.get(), false, *buffer, *listing)) return nullptr;
  out->listing = std::move(listing);
  Sort(dir.fd.get(), &dir, pattern, *out);
  return out;
}

std::shared_ptr<const AheadListing> PosixFileSystem::Impl::ListedByWalk(const FindRecord& record,
                                                                        std::string_view pattern) {
  const PosixFindHandle* handle = PosixHandle(record);
  if (handle == nullptr || !handle->level || !handle->listing || handle->directories) {
    return nullptr;
  }
  Level& level = *handle->level;
  if (!EnsureOpen(level)) return nullptr;
  auto out = std::make_shared<PosixAheadListing>();
  out->stamp.device = std::uint64_t(level.st.st_dev);
  out->stamp.inode = std::uint64_t(level.st.st_ino);
  out->stamp.modified = level.st.st_mtim;
  out->stamp.changed = level.st.st_ctim;
  out->listing = handle->listing;
  // What a link leads to is left to the walk's own look: nothing is looked at ahead here.
  Sort(level.fd, nullptr, pattern, *out);
  return out;
}

void PosixFileSystem::Impl::Sort(int fd, const PosixAheadDirectory* dir, std::string_view pattern,
                                 PosixAheadListing& out) const {
  const Listing& listing = *out.listing;
  // The files a files pass delivers (the files mask takes hidden names) and the directories a
  // directory pass delivers that the walk enters, by the listing's kinds, looked up only
  // where it cannot tell.
  for (std::size_t i = 0; i < listing.entries.size(); ++i) {
    const Listing::Entry& entry = listing.entries[i];
    const std::string_view name = listing.Name(entry);
    unsigned char type = entry.type;
    const bool file = MatchesDosPattern(pattern, name);
    const bool subdirectory = EntersDirectoryNamed(name) && MatchesDosPattern(kAllFiles, name);
    if (!file && !subdirectory) continue;
    if (type == DT_UNKNOWN) {
      struct stat entryStatus {};
      if (::fstatat(fd, listing.CName(entry), &entryStatus, kStatFlags) != 0) continue;
      type = S_ISDIR(entryStatus.st_mode)   ? DT_DIR
             : S_ISREG(entryStatus.st_mode) ? DT_REG
             : S_ISLNK(entryStatus.st_mode) ? DT_LNK
                                            : DT_UNKNOWN;
    }
    if (type == DT_LNK && dir != nullptr) LookAhead(*dir, out, i);
    if (file && (type == DT_REG || type == DT_LNK)) {
      out.files.push_back(name);
      out.fileEntries.push_back(std::uint32_t(i));
      out.fileTypes.push_back(type);
    } else if (subdirectory && type == DT_DIR) {
      out.subdirectories.push_back(name);
    }
  }
}

bool PosixFileSystem::Impl::LookUp(const AheadDirectory& directory, const AheadListing& listing,
                                   std::size_t file, FindRecord& details, FileStamp& stamp) const {
  const PosixAheadDirectory& dir = Posix(directory);
  const PosixAheadListing& ahead = Posix(listing);
  // A link is followed by the walk, whose rules say where it may lead.
  if (ahead.fileTypes[file] != DT_REG) return false;
  const char* name = ahead.listing->CName(ahead.listing->entries[ahead.fileEntries[file]]);
  struct stat st {};
  if (::fstatat(dir.fd.get(), name, &st, kStatFlags) != 0 || !S_ISREG(st.st_mode) ||
      (aheadChecks_ && st.st_dev != dir.st.st_dev)) {
    return false;
  }
  details.attributes = std::uint8_t(FaArchive | (IsHiddenName(ahead.files[file]) ? FaHidden : 0));
  FillDetails(details, st);
  stamp = StampOf(st, dir.st, true);
  return true;
}

std::unique_ptr<InputFile> PosixFileSystem::Impl::Open(const AheadDirectory& directory,
                                                       const AheadListing& listing,
                                                       std::size_t file, FindRecord& details,
                                                       FileStamp& stamp) const {
  const PosixAheadDirectory& dir = Posix(directory);
  const PosixAheadListing& ahead = Posix(listing);
  const std::uint32_t entry = ahead.fileEntries[file];
  const char* name = ahead.listing->CName(ahead.listing->entries[entry]);
  // A plain file is opened as itself, never through a link put in its place meanwhile. A
  // link is opened through, when it led to a regular file of the drive on this device, and
  // only to that very file; its stamp says it was reached through a link, which the walk
  // always looks at again.
  const bool plain = ahead.fileTypes[file] == DT_REG;
  if (!plain && ahead.Looked(entry).kind != LookedEntry::LinkedFile) return nullptr;
  const LookedEntry& looked = ahead.Looked(entry);
  // A thread with a descriptor table of its own opens it from its own copy of the directory.
  const int from =
      OnOwnDescriptorTable() ? OwnCopyOf(dir.fd.get(), dir.serial, dir.st) : dir.fd.get();
  if (from < 0) return nullptr;
  ScopedFd fd(::openat(from, name, plain ? kInputFlags | O_NOFOLLOW : kInputFlags));
  if (fd.get() < 0) return nullptr;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
      (aheadChecks_ && st.st_dev != dir.st.st_dev) ||
      (!plain &&
       (std::uint64_t(st.st_ino) != looked.inode || std::uint64_t(st.st_dev) != looked.device))) {
    return nullptr;
  }
  details.attributes = std::uint8_t(FaArchive | (IsHiddenName(ahead.files[file]) ? FaHidden : 0));
  FillDetails(details, st);
  stamp = StampOf(st, dir.st, plain);
  return std::make_unique<PosixInputFile>(fd.release(), st.st_size);
}

void PosixFileSystem::Impl::OfferListing(std::shared_ptr<const AheadListing> listing) {
  offered_ = std::move(listing);
  offeredAtStatus_ = statuses_;
  offeredDirectory_.reset();
  offeredTrust_ = {};
}

void PosixFileSystem::Impl::OfferTrustedListing(std::shared_ptr<const AheadListing> listing,
                                                std::shared_ptr<const AheadDirectory> directory,
                                                const ListingTrust& trust) {
  OfferListing(std::move(listing));
  offeredDirectory_ = std::static_pointer_cast<const PosixAheadDirectory>(std::move(directory));
  offeredTrust_ = trust;
}

bool PosixFileSystem::Impl::StampFound(const FindRecord& record, FileStamp& stamp) {
  auto* handle = PosixHandle(record);
  if (handle == nullptr || handle->current == PosixFindHandle::kNone) return false;
  Level& level = *handle->level;
  if (!EnsureOpen(level)) return false;
  const Listing::Entry& entry = handle->listing->entries[handle->current];
  const char* name = handle->listing->CName(entry);
  // As find-next looks at it and OpenFound opens it, by the same rules: a plain file as
  // itself on a file system the walk may enter, a link through to a regular file of the
  // drive on one. What a worker read of anything else is never taken.
  struct stat st {};
  if (entry.type == DT_REG) {
    if (::fstatat(level.fd, name, &st, kStatFlags) != 0 || !S_ISREG(st.st_mode) ||
        !OnEnterableDevice(level, name, st)) {
      return false;
    }
  } else if (!LeadsToFile(level, name, st)) {
    return false;
  }
  stamp = StampOf(st, level.st, entry.type == DT_REG);
  return true;
}

bool PosixFileSystem::Impl::InStampedDirectory(const FindRecord& record, const FileStamp& stamp) {
  auto* handle = PosixHandle(record);
  if (handle == nullptr || handle->current == PosixFindHandle::kNone || !stamp.plain) return false;
  // A level's status is that of the directory its descriptor is open on, reopened or not. A
  // file on another device than its directory is one the walk judges by looking at it.
  const Level& level = *handle->level;
  return handle->listing->entries[handle->current].type == DT_REG &&
         std::uint64_t(level.st.st_dev) == stamp.directoryDevice &&
         std::uint64_t(level.st.st_ino) == stamp.directoryInode &&
         stamp.device == stamp.directoryDevice;
}

bool PosixFileSystem::Impl::StillLists(const AheadDirectory& directory,
                                       const AheadListing& listing) const {
  const PosixAheadDirectory& dir = Posix(directory);
  const Listing& was = *Posix(listing).listing;
  Listing now;
  if (!ReadListingOf(dir.fd.get(), now) || now.names != was.names ||
      now.entries.size() != was.entries.size()) {
    return false;
  }
  for (std::size_t i = 0; i < now.entries.size(); ++i) {
    if (now.entries[i].length != was.entries[i].length ||
        now.entries[i].type != was.entries[i].type) {
      return false;
    }
  }
  return true;
}

bool PosixFileSystem::Impl::RoundTrips(std::string_view directory) {
  DosPath dos;
  if (!SplitDosPath(directory, dos)) return false;
  const std::shared_ptr<Level> level = Resolve(dos.drive, dos.directory);
  struct statfs fs {};
  return level && EnsureOpen(*level) && ::fstatfs(level->fd, &fs) == 0 &&
         CallsRoundTrip(long(fs.f_type));
}

std::size_t PosixFileSystem::Impl::DescriptorsToSpare() const {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  const std::size_t most =
      std::min(table_, limit.rlim_cur == RLIM_INFINITY ? table_ : std::size_t(limit.rlim_cur));
  const std::size_t taken = OpenDescriptors(most) + budget_ + kWalkReserve;
  return most > taken ? most - taken : 0;
}

std::size_t PosixFileSystem::Impl::AddressSpaceToSpare() const {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_AS, &limit) != 0) return 0;
  if (limit.rlim_cur == RLIM_INFINITY) return std::size_t(-1);
  // The size of the process's mappings, in pages, is the first number of statm.
  std::size_t pages = 0;
  const int fd = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char text[128] = {};
  const ssize_t got = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  if (got <= 0) return 0;
  for (const char* c = text; *c >= '0' && *c <= '9'; ++c)
    pages = pages * 10 + std::size_t(*c - '0');
  const std::size_t used = pages * std::size_t(::sysconf(_SC_PAGESIZE));
  return std::size_t(limit.rlim_cur) > used ? std::size_t(limit.rlim_cur) - used : 0;
}

}  // namespace trovix
