// The directories a walk holds open: one level per directory, owned by the find records
// that search it and by the levels below it, so that nothing stays open once the records
// are gone. Beyond a budget of open descriptors the least recently used level is closed;
// it is reopened on demand from its nearest open ancestor and checked to be the same
// directory as before.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace trovix {

// A directory of the walk is opened relative to its parent and never through a link.
inline constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// A drive's own directory, and a typed component, may be a link to a directory.
inline constexpr int kLinkedDirectoryFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
inline constexpr int kStatFlags = AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT;

inline void CloseDescriptor(int fd) noexcept {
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

struct Level;
struct Listing;

// The open directory descriptors of all levels, least recently used last.
class DescriptorPool {
 public:
  explicit DescriptorPool(std::size_t budget);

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
  std::string hostName;  // the name in the parent directory; a root's: the drive's directory
  std::size_t drive = 0;
  bool followed = false;  // reached through a symbolic link (typed components only)
  bool rewind = false;    // the descriptor's read position has moved
  int fd = -1;
  // The holder of a descriptor opened by a worker reading ahead, which the level uses as its
  // own while it holds it; closing the level lets go of it.
  std::shared_ptr<const void> borrowed;
  // The listing offered with that directory, which the next find-first of it takes as read.
  const void* adoptedListing = nullptr;
  struct stat st {};             // of the directory itself
  std::uint64_t statSerial = 0;  // which of its file system's statuses st is, counted from 1
  // The directory's listings that searches still hold, whichever came last: a directory
  // one of them lists is opened as listed, never through a link put in its place.
  std::vector<std::weak_ptr<const struct Listing>> listings;
  // The levels below this one still alive, by the component that named them: a path
  // resolves to the directories the records hold whatever other paths were resolved since,
  // so each keeps its listing and a swapped-in link stays refused.
  struct Child {
    std::string given;
    std::weak_ptr<Level> level;
  };
  std::vector<Child> children;
  Level* newer = nullptr;
  Level* older = nullptr;

  bool IsRoot() const noexcept { return parent == nullptr; }
  // The live level below this one that `given` named, forgetting those that are gone.
  std::shared_ptr<Level> LiveChild(std::string_view given);
  // Keeps `listing` among the held listings, forgetting those that are gone.
  void AddListing(const std::shared_ptr<const Listing>& listing);

  ~Level();
};

// Gives `level` an open descriptor, reopening it and the closed levels above it from the
// nearest open ancestor, top down; each reopened level must be the directory it was.
// `chain` is scratch space.
bool EnsureOpen(Level& level, std::vector<Level*>& chain);

}  // namespace trovix
