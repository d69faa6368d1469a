// The file services over POSIX; what they deliver is described in the header.
//
// A walk's directories are levels: one open directory each, owned by the find records that
// search it and by the levels below it, so that nothing stays open once the records are
// gone. The path of the latest resolution is cached as a stack of weak references to its
// levels; a new path reuses the longest live prefix and opens only the rest, each
// component relative to its parent's descriptor, so no host path is ever built to open
// anything and paths may be as deep as the file system allows. Beyond a budget of open
// descriptors the least recently used level is closed; it is reopened on demand from its
// nearest open ancestor and checked to be the same directory as before.
#include "platform/PosixFileSystem.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <utility>

#include "platform/DosTime.h"
#include "platform/DosWildcard.h"

namespace trovix {
namespace {

constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
constexpr int kLinkedDirectoryFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
constexpr int kStatFlags = AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT;
constexpr std::size_t kDirentBufferSize = 64 * 1024;
constexpr std::size_t kMinimumDescriptorBudget = 4;

constexpr char Upper(char c) noexcept {
  return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c;
}

bool EqualIgnoringCase(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (Upper(a[i]) != Upper(b[i])) return false;
  }
  return true;
}

// Delivery order: ASCII letters compared as capitals, ties by bytes.
bool DeliveredBefore(std::string_view a, std::string_view b) noexcept {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const auto x = static_cast<unsigned char>(Upper(a[i]));
    const auto y = static_cast<unsigned char>(Upper(b[i]));
    if (x != y) return x < y;
  }
  if (a.size() != b.size()) return a.size() < b.size();
  return std::memcmp(a.data(), b.data(), n) < 0;
}

bool IsSeparator(char c) noexcept {
  return c == '\\' || c == '/';
}

bool IsHiddenName(std::string_view name) noexcept {
  return !name.empty() && name[0] == '.' && name != "." && name != "..";
}

void CloseDescriptor(int fd) noexcept {
  if (fd >= 0) ::close(fd);
}

// Closes a descriptor when it goes out of scope.
class ScopedFd {
 public:
  explicit ScopedFd(int fd = -1) noexcept : fd_(fd) {}
  ~ScopedFd() { CloseDescriptor(fd_); }
  ScopedFd(const ScopedFd&) = delete;
  ScopedFd& operator=(const ScopedFd&) = delete;
  int get() const noexcept { return fd_; }
  int release() noexcept { return std::exchange(fd_, -1); }
  void reset(int fd) noexcept {
    CloseDescriptor(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

// The names of one directory, read once and sorted in delivery order. The names live in one
// arena, each followed by a terminator so that it can be handed to the system as it is.
struct Listing {
  struct Entry {
    std::uint32_t offset = 0;
    std::uint32_t length = 0;
    unsigned char type = DT_UNKNOWN;
  };
  std::vector<char> names;
  std::vector<Entry> entries;

  const char* CName(const Entry& e) const noexcept { return names.data() + e.offset; }
  std::string_view Name(const Entry& e) const noexcept { return {CName(e), e.length}; }
};

struct LinuxDirent64 {
  std::uint64_t d_ino;
  std::int64_t d_off;
  unsigned short d_reclen;
  unsigned char d_type;
  char d_name[1];
};

// Reads the directory open on `fd` from its start. "." and ".." are left out, and so are
// names holding a backslash, which no DOS path could address.
bool ReadListing(int fd, bool rewind, std::vector<char>& buffer, Listing& out) {
  if (rewind && ::lseek(fd, 0, SEEK_SET) != 0) return false;
  out.names.clear();
  out.entries.clear();
  buffer.resize(kDirentBufferSize);
  for (;;) {
    const long got = ::syscall(SYS_getdents64, fd, buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (got == 0) break;
    for (long at = 0; at < got;) {
      const auto* d = reinterpret_cast<const LinuxDirent64*>(buffer.data() + at);
      at += d->d_reclen;
      const char* name = d->d_name;
      const std::size_t length = std::strlen(name);
      if ((length == 1 && name[0] == '.') || (length == 2 && name[0] == '.' && name[1] == '.')) {
        continue;
      }
      if (std::memchr(name, '\\', length) != nullptr) continue;
      Listing::Entry entry;
      entry.offset = std::uint32_t(out.names.size());
      entry.length = std::uint32_t(length);
      entry.type = d->d_type;
      out.names.insert(out.names.end(), name, name + length + 1);
      out.entries.push_back(entry);
    }
  }
  const char* base = out.names.data();
  std::sort(out.entries.begin(), out.entries.end(),
            [base](const Listing::Entry& a, const Listing::Entry& b) {
              return DeliveredBefore({base + a.offset, a.length}, {base + b.offset, b.length});
            });
  return true;
}

struct Level;

// The open directory descriptors of all levels, least recently used last.
class DescriptorPool {
 public:
  explicit DescriptorPool(std::size_t budget)
      : budget_(std::max(budget, kMinimumDescriptorBudget)) {}

  void Adopt(Level& level, int fd);
  void Touch(Level& level) noexcept;
  void Close(Level& level) noexcept;
  std::size_t Open() const noexcept { return open_; }

 private:
  void Unlink(Level& level) noexcept;
  void LinkNewest(Level& level) noexcept;

  std::size_t budget_;
  std::size_t open_ = 0;
  Level* newest_ = nullptr;
  Level* oldest_ = nullptr;
};

// One directory of a resolved path.
struct Level {
  std::shared_ptr<Level> parent;  // null for a drive's root
  std::shared_ptr<DescriptorPool> pool;
  std::string hostName;  // the name in the parent directory
  std::uint64_t id = 0;
  std::size_t drive = 0;
  bool followed = false;  // reached through a symbolic link (typed components only)
  bool rewind = false;    // the descriptor's read position has moved
  int fd = -1;
  struct stat st {};  // of the directory itself
  Level* newer = nullptr;
  Level* older = nullptr;

  bool IsRoot() const noexcept { return parent == nullptr; }

  ~Level() {
    if (fd >= 0) pool->Close(*this);
    // Release a chain of ancestors held only by this level one by one, not recursively.
    std::shared_ptr<Level> up = std::move(parent);
    while (up && up.use_count() == 1) {
      std::shared_ptr<Level> next = std::move(up->parent);
      up.reset();
      up = std::move(next);
    }
  }
};

void DescriptorPool::Unlink(Level& level) noexcept {
  (level.newer ? level.newer->older : newest_) = level.older;
  (level.older ? level.older->newer : oldest_) = level.newer;
  level.newer = level.older = nullptr;
}

void DescriptorPool::LinkNewest(Level& level) noexcept {
  level.older = newest_;
  level.newer = nullptr;
  (newest_ ? newest_->newer : oldest_) = &level;
  newest_ = &level;
}

void DescriptorPool::Adopt(Level& level, int fd) {
  level.fd = fd;
  level.rewind = false;
  LinkNewest(level);
  ++open_;
  while (open_ > budget_ && oldest_ != &level) Close(*oldest_);
}

void DescriptorPool::Touch(Level& level) noexcept {
  if (newest_ == &level) return;
  Unlink(level);
  LinkNewest(level);
}

void DescriptorPool::Close(Level& level) noexcept {
  Unlink(level);
  CloseDescriptor(level.fd);
  level.fd = -1;
  --open_;
}

// Which devices a walk may enter: none of the kernel's own file systems. Verdicts are kept
// per device number until the next drive root is opened.
class MountGuard {
 public:
  void Forget() { verdicts_.clear(); }

  // `open` gives a descriptor (O_PATH is enough) of a place on `device`, asked only when
  // the device is new.
  template <typename OpenFn>
  bool MayEnter(dev_t device, OpenFn&& open) {
    for (const auto& [known, allowed] : verdicts_) {
      if (known == device) return allowed;
    }
    ScopedFd fd(open());
    if (fd.get() < 0) return false;
    const bool allowed = Classify(device, fd.get());
    verdicts_.emplace_back(device, allowed);
    return allowed;
  }

 private:
  static bool Classify(dev_t device, int fd) {
    struct statfs fs {};
    if (::fstatfs(fd, &fs) != 0) return false;
    switch (static_cast<unsigned long>(fs.f_type)) {
      case PROC_SUPER_MAGIC:
      case SYSFS_MAGIC:
      case DEVPTS_SUPER_MAGIC:
      case DEBUGFS_MAGIC:
      case TRACEFS_MAGIC:
      case SECURITYFS_MAGIC:
      case SELINUX_MAGIC:
      case CGROUP_SUPER_MAGIC:
      case CGROUP2_SUPER_MAGIC:
      case PSTOREFS_MAGIC:
      case BPF_FS_MAGIC:
      case BINFMTFS_MAGIC:
      case EFIVARFS_MAGIC:
      case NSFS_MAGIC:
      case AUTOFS_SUPER_MAGIC:
        return false;
      case TMPFS_MAGIC:
      case RAMFS_MAGIC:
        // devtmpfs shows as one of these; only the mount table tells it apart.
        return MountType(device) != "devtmpfs";
      default:
        return true;
    }
  }

  static std::string MountType(dev_t device) {
    std::ifstream in("/proc/self/mountinfo");
    const std::string wanted = std::to_string(major(device)) + ":" + std::to_string(minor(device));
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string id, parent, numbers;
      fields >> id >> parent >> numbers;
      if (numbers != wanted) continue;
      const auto dash = line.find(" - ");
      if (dash == std::string::npos) continue;
      std::istringstream rest(line.substr(dash + 3));
      std::string type;
      rest >> type;
      return type;
    }
    return {};
  }

  std::vector<std::pair<dev_t, bool>> verdicts_;
};

class PosixInputFile final : public InputFile {
 public:
  // `size`: the file's size when it was opened.
  PosixInputFile(int fd, off_t size) : fd_(fd), size_(size > 0 ? std::uint64_t(size) : 0) {}
  ~PosixInputFile() override { CloseDescriptor(fd_); }

  long Read(char* buffer, std::size_t size) override {
    // A short read that reached the size the file had when opened is its end: the read
    // that would only answer 0 is saved, one system call a file.
    if (ended_) return 0;
    for (;;) {
      const ssize_t got = ::read(fd_, buffer, size);
      if (got >= 0) {
        read_ += std::uint64_t(got);
        ended_ = got == 0 || (std::size_t(got) < size && size_ != 0 && read_ >= size_);
        return long(got);
      }
      if (errno != EINTR) return -1;
    }
  }

 private:
  int fd_;
  std::uint64_t size_;
  std::uint64_t read_ = 0;
  bool ended_ = false;
};

// The directory of a files pass that has just ended inside a walk, kept open for the
// directory pass that comes next. Any find-first or find-next lets it go, and so does a
// record given up in the middle of its search, which may have held the last reference to
// the parked directory's parent.
using ParkingSlot = std::shared_ptr<Level>;

// Where a find-first search stands.
class PosixFindHandle final : public FindHandle {
 public:
  static constexpr std::size_t kDot = std::size_t(-2);
  static constexpr std::size_t kDotDot = std::size_t(-1);

  explicit PosixFindHandle(std::shared_ptr<ParkingSlot> slot) : parking(std::move(slot)) {}
  ~PosixFindHandle() override {
    if (level) parking->reset();
  }

  std::shared_ptr<ParkingSlot> parking;
  std::shared_ptr<Level> level;  // null once the search has ended
  std::shared_ptr<const Listing> listing;
  std::string pattern;
  bool directories = false;
  bool hidden = false;
  bool detailsLater = false;  // plain files may be delivered without their details
  bool pending = false;       // the record holds such a file: CompleteRecord fills it in
  std::size_t position = 0;

  void End() {
    level.reset();
    listing.reset();
  }
};

// The parts of a DOS path: "x:" + directory (up to and including the last separator) +
// leaf.
struct DosPath {
  std::size_t drive = 0;
  std::string_view directory;
  std::string_view leaf;
};

}  // namespace

class PosixFileSystem::Impl {
 public:
  Impl(std::vector<MappedDrive> drives, std::size_t budget)
      : drives_(std::move(drives)),
        pool_(std::make_shared<DescriptorPool>(budget)),
        parking_(std::make_shared<ParkingSlot>()) {
    euid_ = ::geteuid();
    egid_ = ::getegid();
    const int count = ::getgroups(0, nullptr);
    if (count > 0) {
      groups_.resize(std::size_t(count));
      const int got = ::getgroups(count, groups_.data());
      groups_.resize(got > 0 ? std::size_t(got) : 0);
    }
  }

  bool FindFirst(std::string_view path, std::uint8_t attributes, FindRecord& record);
  bool FindNext(FindRecord& record);
  void CompleteRecord(FindRecord& record);
  std::vector<Drive> Drives() const;
  int CurrentDrive() const;
  std::optional<std::string> CurrentDirectory(std::size_t bufferSize) const;
  std::optional<std::string> HostPath(std::string_view dosPath) const;
  std::unique_ptr<InputFile> OpenForRead(std::string_view dosPath);
  std::size_t OpenDirectoryCount() const { return pool_->Open(); }

 private:
  struct CachedLevel {
    std::string given;  // the component as written in the path (empty for the root)
    std::weak_ptr<Level> level;
  };
  struct Located {
    std::size_t drive;
    std::string relative;  // below the drive's directory, "/" separated, no leading "/"
  };

  bool SplitDosPath(std::string_view path, DosPath& out) const;
  std::shared_ptr<Level> Resolve(std::size_t drive, std::string_view directory);
  void ParseComponents(std::string_view text, std::size_t& shared, bool& simple);
  std::shared_ptr<Level> OpenRoot(std::size_t drive);
  std::shared_ptr<Level> OpenChild(const std::shared_ptr<Level>& parent, std::string_view given);
  bool EnsureOpen(Level& level);
  bool MayEnter(int dirFd, const struct stat& parent, const struct stat& child, std::size_t drive,
                const char* name, int extraFlags) const;
  int OpenDirectoryIn(int dirFd, const struct stat& dirStat, std::size_t drive,
                      std::string_view given, std::string& hostName, bool& followed,
                      struct stat& st) const;
  bool Advance(PosixFindHandle& handle, FindRecord& record);
  void Fill(FindRecord& record, std::string_view name, const struct stat& st,
            std::uint8_t kind) const;
  void FillDetails(FindRecord& record, const struct stat& st) const;
  bool Writable(const struct stat& st) const;
  std::optional<Located> Locate() const;

  std::vector<MappedDrive> drives_;
  std::shared_ptr<DescriptorPool> pool_;
  std::shared_ptr<ParkingSlot> parking_;
  mutable MountGuard mounts_;
  uid_t euid_ = 0;
  gid_t egid_ = 0;
  std::vector<gid_t> groups_;
  std::uint64_t nextLevelId_ = 1;

  // The latest resolved directory: its drive, its levels (root first) and, when it was
  // written plainly ("\a\b\": no ".", "..", empty component or "/"), its text and the end
  // of each component in it, which lets the next path find the shared prefix by comparing
  // bytes.
  std::size_t cacheDrive_ = std::size_t(-1);
  std::vector<CachedLevel> cache_;
  bool cachePlain_ = false;
  std::string cacheText_;
  std::vector<std::size_t> cacheEnds_;
  std::vector<std::string_view> tail_;  // components of the part of a path not shared
  std::vector<Level*> chain_;           // levels being reopened

  // The listing read by the latest find-first, reused by a directory pass that follows a
  // files pass of the same directory at once.
  std::uint64_t findFirstCount_ = 0;
  std::shared_ptr<const Listing> lastListing_;
  std::uint64_t lastListingCall_ = 0;
  bool lastListingFiles_ = false;
  dev_t lastListingDev_ = 0;
  ino_t lastListingIno_ = 0;
  std::vector<char> direntBuffer_;

  // The latest file delivered by a files pass, known to be a regular file.
  std::uint64_t lastFileLevel_ = 0;
  std::string lastFileName_;
  // What the open descriptor of that file said, once OpenForRead has opened it.
  bool lastFileOpened_ = false;
  struct stat lastFileStat_ {};
};

bool PosixFileSystem::Impl::SplitDosPath(std::string_view path, DosPath& out) const {
  if (path.size() < 2 || path[1] != ':') return false;
  if (path.find('\0') != std::string_view::npos) return false;
  char letter = path[0];
  if (letter >= 'A' && letter <= 'Z') letter = char(letter - 'A' + 'a');
  const auto drive = std::find_if(drives_.begin(), drives_.end(),
                                  [letter](const MappedDrive& d) { return d.letter == letter; });
  if (drive == drives_.end()) return false;
  out.drive = std::size_t(drive - drives_.begin());
  const std::string_view rest = path.substr(2);
  std::size_t cut = 0;
  for (std::size_t i = rest.size(); i > 0; --i) {
    if (IsSeparator(rest[i - 1])) {
      cut = i;
      break;
    }
  }
  out.directory = rest.substr(0, cut);
  out.leaf = rest.substr(cut);
  return true;
}

// Splits `text` into tail_, taking "." and ".." logically; ".." beyond the tail's start
// drops shared components, never the root. `simple` is cleared unless `text` is a plain
// sequence of components each followed by one backslash.
void PosixFileSystem::Impl::ParseComponents(std::string_view text, std::size_t& shared,
                                            bool& simple) {
  tail_.clear();
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = at;
    while (end < text.size() && !IsSeparator(text[end])) ++end;
    const std::string_view component = text.substr(at, end - at);
    if (end < text.size() && text[end] == '/') simple = false;
    if (end == text.size()) simple = false;  // a directory text always ends with a separator
    at = end + 1;
    if (component.empty()) {
      simple = false;
      continue;
    }
    if (component == ".") {
      simple = false;
      continue;
    }
    if (component == "..") {
      simple = false;
      if (!tail_.empty()) {
        tail_.pop_back();
      } else if (shared > 0) {
        --shared;
      }
      continue;
    }
    tail_.push_back(component);
  }
}

std::shared_ptr<Level> PosixFileSystem::Impl::Resolve(std::size_t drive,
                                                      std::string_view directory) {
  if (drive != cacheDrive_) {
    cache_.clear();
    cachePlain_ = false;
    cacheDrive_ = drive;
  }

  // Components shared with the cached path, found by comparing bytes when both are plain.
  std::size_t shared = 0;
  std::size_t tailStart = 0;
  bool simple = directory.empty() || directory[0] == '\\';
  if (simple && !directory.empty()) tailStart = 1;
  if (cachePlain_ && simple && !cache_.empty() && !directory.empty()) {
    const std::size_t n = std::min(cacheText_.size(), directory.size());
    std::size_t p = 0;
    while (p + 64 <= n && std::memcmp(cacheText_.data() + p, directory.data() + p, 64) == 0) {
      p += 64;
    }
    while (p < n && cacheText_[p] == directory[p]) ++p;
    shared =
        std::size_t(std::lower_bound(cacheEnds_.begin(), cacheEnds_.end(), p) - cacheEnds_.begin());
    shared = std::min(shared, cache_.size() - 1);
    if (shared > 0) tailStart = cacheEnds_[shared - 1] + 1;
  }
  const std::size_t sharedBytes = shared;
  ParseComponents(directory.substr(tailStart), shared, simple);
  if (shared != sharedBytes) simple = false;

  // Levels are cache_[0] (the root) and cache_[i] for component i - 1. Extend the match
  // by name where the bytes could not tell (a path written with "." or "..").
  std::size_t matched = shared;
  while (matched + 1 < cache_.size() && matched - shared < tail_.size() &&
         cache_[matched + 1].given == tail_[matched - shared]) {
    ++matched;
  }
  const std::size_t total = shared + tail_.size();

  // The deepest live level of the match.
  std::shared_ptr<Level> level;
  std::size_t depth = std::min(matched + 1, cache_.size());
  while (depth > 0) {
    level = cache_[depth - 1].level.lock();
    if (level) break;
    --depth;
  }
  if (!level) {
    level = OpenRoot(drive);
    if (!level) {
      cache_.clear();
      cachePlain_ = false;
      return nullptr;
    }
    if (cache_.empty()) cache_.emplace_back();
    cache_[0].level = level;
    depth = 1;
  }

  for (std::size_t index = depth; index <= total; ++index) {
    const bool cached = index <= matched;
    std::shared_ptr<Level> child = OpenChild(
        level, cached ? std::string_view(cache_[index].given) : tail_[index - 1 - shared]);
    if (!child) {
      cache_.resize(index);
      cachePlain_ = false;
      return nullptr;
    }
    if (cached) {
      cache_[index].level = child;
    } else {
      if (cache_.size() > index) cache_.resize(index);
      cache_.push_back({std::string(tail_[index - 1 - shared]), child});
    }
    level = std::move(child);
  }
  cache_.resize(total + 1);

  cachePlain_ = simple;
  if (simple) {
    cacheText_.assign(directory);
    cacheEnds_.resize(shared);
    for (const std::string_view component : tail_) {
      cacheEnds_.push_back(std::size_t(component.data() - directory.data()) + component.size());
    }
  }
  return level;
}

std::shared_ptr<Level> PosixFileSystem::Impl::OpenRoot(std::size_t drive) {
  ScopedFd fd(::open(drives_[drive].directory.c_str(), kLinkedDirectoryFlags));
  if (fd.get() < 0) return nullptr;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return nullptr;
  mounts_.Forget();
  const int raw = fd.get();
  if (!mounts_.MayEnter(st.st_dev, [raw] { return ::dup(raw); })) return nullptr;
  auto level = std::make_shared<Level>();
  level->pool = pool_;
  level->id = nextLevelId_++;
  level->drive = drive;
  level->st = st;
  pool_->Adopt(*level, fd.release());
  return level;
}

// Whether a directory `child` found in the directory open on `dirFd` may be entered.
bool PosixFileSystem::Impl::MayEnter(int dirFd, const struct stat& parent, const struct stat& child,
                                     std::size_t drive, const char* name, int extraFlags) const {
  if (child.st_dev == parent.st_dev) return true;
  if (drives_[drive].staysOnFileSystem) return false;
  return mounts_.MayEnter(child.st_dev, [dirFd, name, extraFlags] {
    return ::openat(dirFd, name, O_PATH | O_CLOEXEC | extraFlags);
  });
}

// Opens the directory `given` in the directory open on `dirFd`: the exact name, through a
// symbolic link if need be, or else the first name in delivery order equal to it ignoring
// case. Answers the descriptor, or -1.
int PosixFileSystem::Impl::OpenDirectoryIn(int dirFd, const struct stat& dirStat, std::size_t drive,
                                           std::string_view given, std::string& hostName,
                                           bool& followed, struct stat& st) const {
  auto tryOpen = [&](const char* name) -> int {
    followed = false;
    int fd = ::openat(dirFd, name, kDirectoryFlags);
    if (fd < 0 && (errno == ELOOP || errno == ENOTDIR)) {
      fd = ::openat(dirFd, name, kLinkedDirectoryFlags);
      followed = fd >= 0;
    }
    if (fd < 0) return -1;
    if (::fstat(fd, &st) != 0 ||
        !MayEnter(dirFd, dirStat, st, drive, name, followed ? 0 : O_NOFOLLOW)) {
      ::close(fd);
      errno = EACCES;
      return -1;
    }
    hostName.assign(name);
    return fd;
  };

  const std::string exact(given);
  const int fd = tryOpen(exact.c_str());
  if (fd >= 0 || (errno != ENOENT && errno != ENOTDIR)) return fd;

  // No directory of that exact name: look for one ignoring case.
  ScopedFd list(::openat(dirFd, ".", kLinkedDirectoryFlags));
  if (list.get() < 0) return -1;
  Listing listing;
  std::vector<char> buffer;
  if (!ReadListing(list.get(), false, buffer, listing)) return -1;
  for (const Listing::Entry& entry : listing.entries) {
    const std::string_view name = listing.Name(entry);
    if (name == given || !EqualIgnoringCase(name, given)) continue;
    const int found = tryOpen(listing.CName(entry));
    if (found >= 0) return found;
  }
  errno = ENOENT;
  return -1;
}

std::shared_ptr<Level> PosixFileSystem::Impl::OpenChild(const std::shared_ptr<Level>& parent,
                                                        std::string_view given) {
  if (!EnsureOpen(*parent)) return nullptr;
  std::string hostName;
  bool followed = false;
  struct stat st {};
  const int fd =
      OpenDirectoryIn(parent->fd, parent->st, parent->drive, given, hostName, followed, st);
  if (fd < 0) return nullptr;
  auto level = std::make_shared<Level>();
  level->parent = parent;
  level->pool = pool_;
  level->hostName = std::move(hostName);
  level->id = nextLevelId_++;
  level->drive = parent->drive;
  level->followed = followed;
  level->st = st;
  pool_->Adopt(*level, fd);
  return level;
}

// Gives `level` an open descriptor, reopening it and the closed levels above it from the
// nearest open ancestor, top down.
bool PosixFileSystem::Impl::EnsureOpen(Level& level) {
  if (level.fd >= 0) {
    pool_->Touch(level);
    return true;
  }
  chain_.clear();
  for (Level* l = &level; l != nullptr && l->fd < 0; l = l->parent.get()) chain_.push_back(l);
  for (auto it = chain_.rbegin(); it != chain_.rend(); ++it) {
    Level& l = **it;
    int fd;
    if (l.IsRoot()) {
      fd = ::open(drives_[l.drive].directory.c_str(), kLinkedDirectoryFlags);
    } else {
      pool_->Touch(*l.parent);
      fd = ::openat(l.parent->fd, l.hostName.c_str(),
                    l.followed ? kLinkedDirectoryFlags : kDirectoryFlags);
    }
    if (fd < 0) return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_dev != l.st.st_dev || st.st_ino != l.st.st_ino) {
      ::close(fd);
      return false;
    }
    pool_->Adopt(l, fd);
  }
  return true;
}

bool PosixFileSystem::Impl::Writable(const struct stat& st) const {
  if (st.st_uid == euid_) return st.st_mode & S_IWUSR;
  if (st.st_gid == egid_ || std::find(groups_.begin(), groups_.end(), st.st_gid) != groups_.end()) {
    return st.st_mode & S_IWGRP;
  }
  return st.st_mode & S_IWOTH;
}

void PosixFileSystem::Impl::Fill(FindRecord& record, std::string_view name, const struct stat& st,
                                 std::uint8_t kind) const {
  record.attributes = kind;
  if (IsHiddenName(name)) record.attributes |= FaHidden;
  record.name.assign(name);
  FillDetails(record, st);
}

void PosixFileSystem::Impl::FillDetails(FindRecord& record, const struct stat& st) const {
  if (!Writable(st)) record.attributes |= FaReadOnly;
  const DosDateTime stamp = PackDosDateTime(st.st_mtime);
  record.time = stamp.time;
  record.date = stamp.date;
  record.size = record.attributes & FaDirectory ? 0 : std::uint64_t(st.st_size);
}

void PosixFileSystem::Impl::CompleteRecord(FindRecord& record) {
  auto* handle = dynamic_cast<PosixFindHandle*>(record.handle.get());
  if (handle == nullptr || !handle->pending) return;
  handle->pending = false;
  if (lastFileOpened_) {
    FillDetails(record, lastFileStat_);
    return;
  }
  struct stat st {};
  Level* level = handle->level.get();
  if (level != nullptr && EnsureOpen(*level) &&
      ::fstatat(level->fd, record.name.c_str(), &st, AT_NO_AUTOMOUNT) == 0) {
    FillDetails(record, st);
  }
}

bool PosixFileSystem::Impl::FindFirst(std::string_view path, std::uint8_t attributes,
                                      FindRecord& record) {
  const std::uint64_t call = ++findFirstCount_;
  // Held until this search is under way: it is the directory when a directory pass follows
  // the files pass of the same directory.
  const std::shared_ptr<Level> parked = std::move(*parking_);
  auto* handle = dynamic_cast<PosixFindHandle*>(record.handle.get());
  if (handle != nullptr) handle->End();

  DosPath dos;
  // A mask of the volume label alone asks for the label, and there is none.
  const bool labelOnly = attributes == FaVolumeLabel;
  // A search path's pattern is what follows its last backslash, and the walk builds each
  // delivered file's path from the text before it; a "/" after that backslash would put
  // the files of another directory under this one, so such a pattern finds nothing.
  const auto backslash = path.rfind('\\');
  const bool slashInPattern =
      path.find('/', backslash == std::string_view::npos ? 0 : backslash) != path.npos;
  std::shared_ptr<Level> level;
  if (!labelOnly && !slashInPattern && SplitDosPath(path, dos)) {
    level = Resolve(dos.drive, dos.directory);
  }
  if (!level) {
    record.handle.reset();
    return false;
  }

  const bool directories = (attributes & FaDirectory) != 0;
  std::shared_ptr<const Listing> listing;
  if (directories && lastListing_ && lastListingFiles_ && lastListingCall_ + 1 == call &&
      lastListingDev_ == level->st.st_dev && lastListingIno_ == level->st.st_ino) {
    listing = lastListing_;
  } else {
    auto fresh = std::make_shared<Listing>();
    if (!EnsureOpen(*level) || !ReadListing(level->fd, level->rewind, direntBuffer_, *fresh)) {
      lastListing_.reset();
      record.handle.reset();
      return false;
    }
    level->rewind = true;
    listing = std::move(fresh);
  }
  lastListing_ = listing;
  lastListingCall_ = call;
  lastListingFiles_ = !directories;
  lastListingDev_ = level->st.st_dev;
  lastListingIno_ = level->st.st_ino;

  if (handle == nullptr) {
    auto fresh = std::make_unique<PosixFindHandle>(parking_);
    handle = fresh.get();
    record.handle = std::move(fresh);
  }
  handle->directories = directories;
  handle->hidden = (attributes & FaHidden) != 0;
  handle->detailsLater = !directories && (attributes & kDetailsLater) != 0;
  handle->pattern.assign(dos.leaf);
  handle->position = directories && !level->IsRoot() ? PosixFindHandle::kDot : 0;
  handle->level = std::move(level);
  handle->listing = std::move(listing);
  return Advance(*handle, record);
}

bool PosixFileSystem::Impl::FindNext(FindRecord& record) {
  parking_->reset();
  auto* handle = dynamic_cast<PosixFindHandle*>(record.handle.get());
  if (handle == nullptr || !handle->level) return false;
  return Advance(*handle, record);
}

bool PosixFileSystem::Impl::Advance(PosixFindHandle& handle, FindRecord& record) {
  Level& level = *handle.level;
  const Listing& listing = *handle.listing;
  const std::string_view pattern = handle.pattern;

  if (handle.position == PosixFindHandle::kDot) {
    handle.position = PosixFindHandle::kDotDot;
    if (MatchesDosPattern(pattern, ".")) {
      Fill(record, ".", level.st, FaDirectory);
      return true;
    }
  }
  if (handle.position == PosixFindHandle::kDotDot) {
    handle.position = 0;
    if (MatchesDosPattern(pattern, "..")) {
      Fill(record, "..", level.parent ? level.parent->st : level.st, FaDirectory);
      return true;
    }
  }

  handle.pending = false;
  while (handle.position < listing.entries.size()) {
    const Listing::Entry& entry = listing.entries[handle.position++];
    const std::string_view name = listing.Name(entry);
    const char* cname = listing.CName(entry);
    if (name[0] == '.' && !handle.hidden) continue;
    struct stat st {};
    if (handle.directories) {
      if (entry.type != DT_DIR && entry.type != DT_UNKNOWN) continue;
      if (!MatchesDosPattern(pattern, name)) continue;
      if (!EnsureOpen(level)) break;
      if (::fstatat(level.fd, cname, &st, kStatFlags) != 0 || !S_ISDIR(st.st_mode)) continue;
      if (!MayEnter(level.fd, level.st, st, level.drive, cname, O_NOFOLLOW)) continue;
      Fill(record, name, st, FaDirectory);
      return true;
    }
    if (entry.type != DT_REG && entry.type != DT_LNK && entry.type != DT_UNKNOWN) continue;
    if (!MatchesDosPattern(pattern, name)) continue;
    if (!EnsureOpen(level)) break;
    lastFileOpened_ = false;
    if (handle.detailsLater && entry.type == DT_REG) {
      // A plain file of this directory's own file system: its details wait for the open
      // file or CompleteRecord.
      record.attributes = FaArchive | (IsHiddenName(name) ? FaHidden : 0);
      record.name.assign(name);
      record.time = record.date = 0;
      record.size = 0;
      handle.pending = true;
      lastFileLevel_ = level.id;
      lastFileName_.assign(name);
      return true;
    }
    bool linked = entry.type == DT_LNK;
    if (::fstatat(level.fd, cname, &st, linked ? AT_NO_AUTOMOUNT : kStatFlags) != 0) continue;
    if (S_ISLNK(st.st_mode)) {
      linked = true;
      if (::fstatat(level.fd, cname, &st, AT_NO_AUTOMOUNT) != 0) continue;
    }
    if (!S_ISREG(st.st_mode)) continue;
    // A link may lead into a file system of the kernel's, whose files are not files.
    if (linked && st.st_dev != level.st.st_dev && !mounts_.MayEnter(st.st_dev, [&level, cname] {
          return ::openat(level.fd, cname, O_PATH | O_CLOEXEC);
        })) {
      continue;
    }
    Fill(record, name, st, FaArchive);
    lastFileLevel_ = level.id;
    lastFileName_.assign(name);
    return true;
  }
  // A files pass inside a walk (an enclosing search holds the parent) is followed at once by
  // the directory pass of the same directory: keep the directory open for it.
  if (!handle.directories && handle.level.use_count() == 1 && handle.level->parent &&
      handle.level->parent.use_count() > 1) {
    *parking_ = std::move(handle.level);
  }
  handle.End();
  return false;
}

std::unique_ptr<InputFile> PosixFileSystem::Impl::OpenForRead(std::string_view dosPath) {
  DosPath dos;
  if (!SplitDosPath(dosPath, dos) || dos.leaf.empty() || dos.leaf == "." || dos.leaf == "..") {
    return nullptr;
  }
  const std::shared_ptr<Level> level = Resolve(dos.drive, dos.directory);
  if (!level || !EnsureOpen(*level)) return nullptr;

  std::string name(dos.leaf);
  // A file the walk has just delivered is known to be regular; anything else is looked at
  // first, so that a device is never opened.
  if (level->id != lastFileLevel_ || name != lastFileName_) {
    struct stat st {};
    if (::fstatat(level->fd, name.c_str(), &st, AT_NO_AUTOMOUNT) != 0) {
      if (errno != ENOENT) return nullptr;
      ScopedFd list(::openat(level->fd, ".", kLinkedDirectoryFlags));
      Listing listing;
      std::vector<char> buffer;
      if (list.get() < 0 || !ReadListing(list.get(), false, buffer, listing)) return nullptr;
      bool found = false;
      for (const Listing::Entry& entry : listing.entries) {
        if (!EqualIgnoringCase(listing.Name(entry), dos.leaf)) continue;
        if (::fstatat(level->fd, listing.CName(entry), &st, AT_NO_AUTOMOUNT) == 0 &&
            S_ISREG(st.st_mode)) {
          name.assign(listing.Name(entry));
          found = true;
          break;
        }
      }
      if (!found) return nullptr;
    }
    if (!S_ISREG(st.st_mode)) return nullptr;
  }

  ScopedFd fd(::openat(level->fd, name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd.get() < 0) return nullptr;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
  if (level->id == lastFileLevel_ && name == lastFileName_) {
    lastFileStat_ = st;
    lastFileOpened_ = true;
  }
  // O_NONBLOCK stays set: it only kept the open from waiting on a FIFO, and it changes
  // nothing for a regular file, which the descriptor now is for good.
  return std::make_unique<PosixInputFile>(fd.release(), st.st_size);
}

std::optional<std::string> PosixFileSystem::Impl::HostPath(std::string_view dosPath) const {
  DosPath dos;
  if (!SplitDosPath(dosPath, dos)) return std::nullopt;
  const MappedDrive& drive = drives_[dos.drive];

  // Components taken logically, the leaf last.
  std::vector<std::string_view> components;
  auto take = [&components](std::string_view text) {
    std::size_t at = 0;
    while (at <= text.size()) {
      std::size_t end = at;
      while (end < text.size() && !IsSeparator(text[end])) ++end;
      const std::string_view component = text.substr(at, end - at);
      at = end + 1;
      if (component.empty() || component == ".") continue;
      if (component == "..") {
        if (!components.empty()) components.pop_back();
        continue;
      }
      components.push_back(component);
    }
  };
  take(dos.directory);
  take(dos.leaf);
  // A path ending in a separator, ".", or ".." names a directory.
  const bool lastMayBeFile = !dos.leaf.empty() && dos.leaf != "." && dos.leaf != "..";

  ScopedFd dir(::open(drive.directory.c_str(), kLinkedDirectoryFlags));
  if (dir.get() < 0) return std::nullopt;
  struct stat dirStat {};
  if (::fstat(dir.get(), &dirStat) != 0) return std::nullopt;
  {
    const int raw = dir.get();
    mounts_.Forget();
    if (!mounts_.MayEnter(dirStat.st_dev, [raw] { return ::dup(raw); })) return std::nullopt;
  }
  std::string host = drive.directory;
  auto append = [&host](std::string_view name) {
    if (host.empty() || host.back() != '/') host += '/';
    host += name;
  };
  const std::size_t directories = components.size() - (lastMayBeFile ? 1 : 0);
  for (std::size_t i = 0; i < directories; ++i) {
    std::string hostName;
    bool followed = false;
    struct stat st {};
    const int fd =
        OpenDirectoryIn(dir.get(), dirStat, dos.drive, components[i], hostName, followed, st);
    if (fd < 0) return std::nullopt;
    dir.reset(fd);
    dirStat = st;
    append(hostName);
  }
  if (directories == components.size()) return host;

  // The last component may name anything that exists; a directory obeys the mount rules.
  const std::string_view last = components.back();
  auto accept = [&](const char* name) {
    struct stat st {};
    if (::fstatat(dir.get(), name, &st, AT_NO_AUTOMOUNT) != 0) return false;
    return !S_ISDIR(st.st_mode) || MayEnter(dir.get(), dirStat, st, dos.drive, name, 0);
  };
  const std::string exact(last);
  if (accept(exact.c_str())) {
    append(exact);
    return host;
  }
  if (errno != ENOENT) return std::nullopt;
  ScopedFd list(::openat(dir.get(), ".", kLinkedDirectoryFlags));
  Listing listing;
  std::vector<char> buffer;
  if (list.get() < 0 || !ReadListing(list.get(), false, buffer, listing)) return std::nullopt;
  for (const Listing::Entry& entry : listing.entries) {
    if (EqualIgnoringCase(listing.Name(entry), last) && accept(listing.CName(entry))) {
      append(listing.Name(entry));
      return host;
    }
  }
  return std::nullopt;
}

std::vector<Drive> PosixFileSystem::Impl::Drives() const {
  std::vector<Drive> out;
  out.reserve(drives_.size());
  for (const MappedDrive& d : drives_) out.push_back({d.letter, d.directory});
  return out;
}

// The drive whose directory holds the working directory most deeply, and the way down.
std::optional<PosixFileSystem::Impl::Located> PosixFileSystem::Impl::Locate() const {
  char* cwd = ::getcwd(nullptr, 0);
  if (cwd == nullptr) return std::nullopt;
  const std::string working(cwd);
  std::free(cwd);
  std::optional<Located> best;
  std::size_t bestLength = 0;
  for (std::size_t i = 0; i < drives_.size(); ++i) {
    char* real = ::realpath(drives_[i].directory.c_str(), nullptr);
    if (real == nullptr) continue;
    std::string root(real);
    std::free(real);
    if (root != "/") {
      if (working.compare(0, root.size(), root) != 0 ||
          (working.size() > root.size() && working[root.size()] != '/')) {
        continue;
      }
    }
    const std::size_t length = root == "/" ? 0 : root.size();
    if (best && length <= bestLength) continue;
    best = Located{i, working.substr(std::min(working.size(), length))};
    bestLength = length;
    while (!best->relative.empty() && best->relative[0] == '/') best->relative.erase(0, 1);
  }
  return best;
}

int PosixFileSystem::Impl::CurrentDrive() const {
  const auto located = Locate();
  if (!located) return -1;
  return drives_[located->drive].letter - 'a';
}

std::optional<std::string> PosixFileSystem::Impl::CurrentDirectory(std::size_t bufferSize) const {
  const auto located = Locate();
  if (!located) return std::nullopt;
  if (located->relative.find('\\') != std::string::npos) return std::nullopt;
  std::string text;
  text += char(drives_[located->drive].letter - 'a' + 'A');
  text += ":\\";
  for (const char c : located->relative) text += c == '/' ? '\\' : c;
  if (text.size() + 1 > bufferSize) return std::nullopt;
  return text;
}

PosixFileSystem::PosixFileSystem() : PosixFileSystem(SystemDriveTable()) {}

PosixFileSystem::PosixFileSystem(std::vector<MappedDrive> drives, std::size_t descriptorBudget)
    : impl_(std::make_unique<Impl>(std::move(drives), descriptorBudget)) {}

PosixFileSystem::~PosixFileSystem() = default;

bool PosixFileSystem::FindFirst(std::string_view path, std::uint8_t attributes,
                                FindRecord& record) {
  return impl_->FindFirst(path, attributes, record);
}

bool PosixFileSystem::FindNext(FindRecord& record) {
  return impl_->FindNext(record);
}

void PosixFileSystem::CompleteRecord(FindRecord& record) {
  impl_->CompleteRecord(record);
}

std::vector<Drive> PosixFileSystem::Drives() const {
  return impl_->Drives();
}

int PosixFileSystem::CurrentDrive() const {
  return impl_->CurrentDrive();
}

std::optional<std::string> PosixFileSystem::CurrentDirectory(std::size_t bufferSize) const {
  return impl_->CurrentDirectory(bufferSize);
}

std::optional<std::string> PosixFileSystem::HostPath(std::string_view dosPath) const {
  return impl_->HostPath(dosPath);
}

std::unique_ptr<InputFile> PosixFileSystem::OpenForRead(std::string_view dosPath) {
  return impl_->OpenForRead(dosPath);
}

std::size_t PosixFileSystem::OpenDirectoryCount() const {
  return impl_->OpenDirectoryCount();
}

}  // namespace trovix
