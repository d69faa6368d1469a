// DOS path resolution: a drive letter picks the drive's directory, and each component of
// the path is opened relative to the directory before it, by its exact name or else
// ignoring case, through a link only when the link leads inside the drive and never where
// the parent's listing holds a directory. No host path is ever built to open anything, so
// paths may be as deep as the file system allows. The path of the latest resolution is
// cached as a stack of weak references to its levels, so that a path sharing its prefix is
// found by comparing bytes; past that prefix each level still alive is found below its
// parent by the component that named it, whatever was resolved in between, and only the
// rest is opened.
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "PosixFileSystemImpl.h"
#include "platform/dos/AsciiCase.h"

namespace trovix {
namespace {

bool IsSeparator(char c) noexcept {
  return c == '\\' || c == '/';
}

// Calls `visit(component, separator)` for each component of `text` ("\" and "/" separate
// them), empty ones included; `separator` is the byte after the component, or '\0' when
// the text ends with it.
template <typename Visit>
void SplitComponents(std::string_view text, Visit&& visit) {
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = at;
    while (end < text.size() && !IsSeparator(text[end])) ++end;
    visit(text.substr(at, end - at), end < text.size() ? text[end] : '\0');
    at = end + 1;
  }
}

// The absolute path the kernel gives what `fd` stands for, or nothing (no /proc, or a
// file no longer linked).
std::optional<std::string> DescriptorPath(int fd) {
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  std::string path(256, '\0');
  for (;;) {
    const ssize_t got = ::readlink(link.c_str(), path.data(), path.size());
    if (got < 0) return std::nullopt;
    if (std::size_t(got) < path.size()) {
      path.resize(std::size_t(got));
      break;
    }
    path.resize(path.size() * 2);
  }
  if (path.empty() || path[0] != '/') return std::nullopt;
  return path;
}

// The length of the longest common prefix of `a` and `b`, both `n` bytes long. A walk's
// next path most often extends the cached one, so the whole is compared first; otherwise
// the difference is narrowed down in large blocks.
std::size_t CommonPrefix(const char* a, const char* b, std::size_t n) {
  if (std::memcmp(a, b, n) == 0) return n;
  std::size_t p = 0;
  for (const std::size_t block : {std::size_t(4096), std::size_t(64)}) {
    while (p + block <= n && std::memcmp(a + p, b + p, block) == 0) p += block;
  }
  while (p < n && a[p] == b[p]) ++p;
  return p;
}

}  // namespace

bool ListsDirectory(const Level& parent, std::string_view given, const std::uint64_t* inode) {
  for (const std::weak_ptr<const Listing>& held : parent.listings) {
    const std::shared_ptr<const Listing> listing = held.lock();
    if (!listing) continue;
    const auto entry = std::lower_bound(listing->entries.begin(), listing->entries.end(), given,
                                        [&](const Listing::Entry& e, std::string_view name) {
                                          return DeliveredBefore(listing->Name(e), name);
                                        });
    if (entry != listing->entries.end() && listing->Name(*entry) == given &&
        entry->type == DT_DIR && (inode == nullptr || entry->inode == *inode)) {
      return true;
    }
  }
  return false;
}

bool PathInside(const std::string& path, const std::string& root) {
  if (root.empty()) return false;
  if (root == "/") return true;
  return path.compare(0, root.size(), root) == 0 &&
         (path.size() == root.size() || path[root.size()] == '/');
}

bool DescriptorInside(int fd, const std::string& root, std::string* path) {
  if (root.empty()) return false;
  if (root == "/") return true;  // everything is: the descriptor's path need not be asked for
  std::optional<std::string> named = DescriptorPath(fd);
  if (!named) return false;
  const bool inside = PathInside(*named, root);
  if (path != nullptr) *path = std::move(*named);
  return inside;
}

bool PosixFileSystem::Impl::SeenInside(const PosixAheadListing& listing, const LookedEntry& looked,
                                       std::size_t drive) const {
  if (WholeTree(drive)) return true;
  if (looked.target == 0 || looked.target > listing.targets.size()) return false;
  const std::string& seen = listing.targets[looked.target - 1];
  // A name without "/" is a file of the link's own directory, which lies in the drive.
  if (seen.empty()) return false;
  if (seen.find('/') == std::string::npos) return true;
  return seen[0] == '/' && drive < rootPaths_.size() && PathInside(seen, rootPaths_[drive]);
}

bool PosixFileSystem::Impl::InsideDrive(int fd, std::size_t drive) const {
  return drive < rootPaths_.size() && DescriptorInside(fd, rootPaths_[drive]);
}

bool PosixFileSystem::Impl::SplitDosPath(std::string_view path, DosPath& out) const {
  if (path.size() < 2 || path[1] != ':') return false;
  const char letter = LowerAscii(path[0]);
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
  // A NUL names nothing; Resolve looks for one in the directory part.
  return out.leaf.find('\0') == std::string_view::npos;
}

// Splits `text` into tail_, taking "." and ".." logically; ".." beyond the tail's start
// drops shared components, never the root. `simple` is cleared unless `text` is a plain
// sequence of components each followed by one backslash.
void PosixFileSystem::Impl::ParseComponents(std::string_view text, std::size_t& shared,
                                            bool& simple) {
  tail_.clear();
  SplitComponents(text, [&](std::string_view component, char separator) {
    // A directory text always ends with a separator.
    if (separator != '\\') simple = false;
    if (component.empty() || component == ".") {
      simple = false;
      return;
    }
    if (component == "..") {
      simple = false;
      if (!tail_.empty()) {
        tail_.pop_back();
      } else if (shared > 0) {
        --shared;
      }
      return;
    }
    tail_.push_back(component);
  });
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
  std::size_t bytesShared = 0;  // a prefix of the text equal to cacheText_'s
  bool simple = directory.empty() || directory[0] == '\\';
  if (simple && !directory.empty()) tailStart = 1;
  if (cachePlain_ && simple && !cache_.empty() && !directory.empty()) {
    const std::size_t n = std::min(cacheText_.size(), directory.size());
    const std::size_t p = CommonPrefix(cacheText_.data(), directory.data(), n);
    shared =
        std::size_t(std::lower_bound(cacheEnds_.begin(), cacheEnds_.end(), p) - cacheEnds_.begin());
    shared = std::min(shared, cache_.size() - 1);
    if (shared > 0) bytesShared = tailStart = cacheEnds_[shared - 1] + 1;
  }
  // The shared prefix was checked when it was cached; only the rest may hold a NUL, which
  // no host name can.
  if (directory.find('\0', bytesShared) != std::string_view::npos) return nullptr;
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
    // The root a record still holds, else the drive's directory opened anew.
    if (drive < roots_.size()) level = roots_[drive].lock();
    if (!level) level = OpenRoot(drive);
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
    const std::string_view given =
        cached ? std::string_view(cache_[index].given) : tail_[index - 1 - shared];
    std::shared_ptr<Level> child = level->LiveChild(given);
    if (!child && index == total) child = AdoptOffered(level, given);
    if (!child) child = OpenChild(level, given);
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
    // Only what the shared prefix does not cover is copied.
    cacheText_.resize(bytesShared);
    cacheText_.append(directory.substr(bytesShared));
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
  if (!mounts_.MayEnter(fd.get())) return nullptr;
  rootPaths_.resize(drives_.size());
  rootPaths_[drive] = DescriptorPath(fd.get()).value_or(std::string());
  auto level = std::make_shared<Level>();
  level->pool = pool_;
  level->hostName = drives_[drive].directory;
  level->drive = drive;
  level->st = st;
  level->statSerial = ++statuses_;
  pool_->Adopt(*level, fd.release());
  roots_.resize(drives_.size());
  roots_[drive] = level;
  return level;
}

// Judged by the descriptor held, never by the name opened again: what the name leads to may
// have changed since.
bool PosixFileSystem::Impl::MayEnter(int fd, const struct stat& parent, const struct stat& child,
                                     std::size_t drive) {
  if (child.st_dev == parent.st_dev) return true;
  if (drives_[drive].staysOnFileSystem) return false;
  return mounts_.MayEnter(fd);
}

// Opens the directory `given` names in `parent`, through a symbolic link if need be.
std::shared_ptr<Level> PosixFileSystem::Impl::OpenChild(const std::shared_ptr<Level>& parent,
                                                        std::string_view given) {
  if (!EnsureOpen(*parent)) return nullptr;
  const int dirFd = parent->fd;
  // A directory that a held listing of the parent holds (a walk's next level) is opened as a
  // directory and nothing else: a link swapped in for it since is refused, not followed.
  const bool listedDirectory = ListsDirectory(*parent, given);
  bool followed = false;
  struct stat st {};
  ScopedFd opened;
  auto accept = [&](const char* name) {
    followed = false;
    int fd = ::openat(dirFd, name, kDirectoryFlags);
    if (fd < 0 && listedDirectory && name == given) {
      errno = EACCES;
      return false;
    }
    if (fd < 0 && (errno == ELOOP || errno == ENOTDIR)) {
      fd = ::openat(dirFd, name, kLinkedDirectoryFlags);
      followed = fd >= 0;
    }
    if (fd < 0) return false;
    // A link is passed only when it leads to a directory of the drive: neither a typed
    // path nor a link swapped in for a directory the walk listed leads out of it.
    if (::fstat(fd, &st) != 0 || (followed && !InsideDrive(fd, parent->drive)) ||
        !MayEnter(fd, parent->st, st, parent->drive)) {
      ::close(fd);
      errno = EACCES;
      return false;
    }
    opened.reset(fd);
    return true;
  };
  std::optional<std::string> hostName = LookUpName(dirFd, given, accept);
  if (!hostName) return nullptr;
  auto level = std::make_shared<Level>();
  level->parent = parent;
  level->pool = pool_;
  level->hostName = std::move(*hostName);
  level->drive = parent->drive;
  level->followed = followed;
  level->st = st;
  level->statSerial = ++statuses_;
  pool_->Adopt(*level, opened.release());
  parent->children.push_back({std::string(given), level});
  return level;
}

std::string PosixFileSystem::Impl::HostPathOf(const Level& level) const {
  std::vector<const std::string*> names;
  for (const Level* l = &level; l != nullptr; l = l->parent.get()) names.push_back(&l->hostName);
  std::string host;
  for (auto it = names.rbegin(); it != names.rend(); ++it) {
    if (!host.empty() && host.back() != '/') host += '/';
    host += **it;
  }
  return host;
}

std::optional<std::string> PosixFileSystem::Impl::HostPath(std::string_view dosPath) {
  DosPath dos;
  if (!SplitDosPath(dosPath, dos)) return std::nullopt;
  // A path ending in a separator, ".", or ".." names a directory.
  if (dos.leaf.empty() || dos.leaf == "." || dos.leaf == "..") {
    std::string directory(dos.directory);
    if (!dos.leaf.empty()) {
      directory += dos.leaf;
      directory += '\\';
    }
    const std::shared_ptr<Level> level = Resolve(dos.drive, directory);
    if (!level) return std::nullopt;
    return HostPathOf(*level);
  }

  const std::shared_ptr<Level> level = Resolve(dos.drive, dos.directory);
  if (!level || !EnsureOpen(*level)) return std::nullopt;
  // The last component may name anything that exists; a directory obeys the mount rules,
  // and a link must lead to a place of the drive.
  auto accept = [&](const char* name) {
    struct stat st {};
    ScopedFd place(::openat(level->fd, name, O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (place.get() < 0 || ::fstat(place.get(), &st) != 0) return false;
    if (S_ISLNK(st.st_mode)) {
      place.reset(::openat(level->fd, name, O_PATH | O_CLOEXEC));
      if (place.get() < 0 || ::fstat(place.get(), &st) != 0) return false;
      if (!InsideDrive(place.get(), level->drive)) {
        errno = EACCES;
        return false;
      }
    }
    if (S_ISDIR(st.st_mode) && !MayEnter(place.get(), level->st, st, level->drive)) {
      errno = EACCES;
      return false;
    }
    return true;
  };
  const std::optional<std::string> name = LookUpName(level->fd, dos.leaf, accept);
  if (!name) return std::nullopt;
  std::string host = HostPathOf(*level);
  if (host.empty() || host.back() != '/') host += '/';
  host += *name;
  return host;
}

}  // namespace trovix
