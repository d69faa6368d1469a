// The mount guard: a file system known by its magic number, or by its type in the mount
// table where the number is shared with real file systems; its mount told by statx.
#include "PosixMountGuard.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "KernelFileSystems.h"

#ifndef STATX_MNT_ID_UNIQUE
#define STATX_MNT_ID_UNIQUE 0x00004000U
#endif

namespace trovix {
namespace {

// What statx says of `fd` when it tells `wanted`.
std::optional<struct statx> StatxOf(int fd, unsigned wanted) {
  struct statx st {};
  // The mount and the device come from the kernel's own records: no file system need be asked.
  if (::statx(fd, "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC, wanted, &st) != 0) return std::nullopt;
  if ((st.stx_mask & wanted) != wanted) return std::nullopt;
  return st;
}

// The type the mount table gives the mount whose id (the table's first field) is `id`, or
// that holds `device` when the id is not known; "" when no entry does.
std::string MountType(std::optional<std::uint64_t> id, dev_t device) {
  std::ifstream in("/proc/self/mountinfo");
  const std::string wantedId = id ? std::to_string(*id) : std::string();
  const std::string wantedDevice =
      std::to_string(major(device)) + ":" + std::to_string(minor(device));
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string mount, parent, numbers;
    fields >> mount >> parent >> numbers;
    if (id ? mount != wantedId : numbers != wantedDevice) continue;
    const auto dash = line.find(" - ");
    if (dash == std::string::npos) return {};
    std::istringstream rest(line.substr(dash + 3));
    std::string type;
    rest >> type;
    return type;
  }
  return {};
}

// The verdict on the file system of what `fd` stands for.
bool Classify(int fd) {
  struct statfs fs {};
  if (::fstatfs(fd, &fs) != 0) return false;
  const auto magic = static_cast<unsigned long>(fs.f_type);
  if (IsKernelFileSystemMagic(magic)) return false;
  switch (magic) {
    case TMPFS_MAGIC:
    case RAMFS_MAGIC:
    case FUSE_SUPER_MAGIC: {
      // devtmpfs and the kernel's FUSE services share these numbers: the table tells them,
      // and a mount it no longer holds cannot be told.
      std::optional<std::uint64_t> id;
      struct stat st {};
      if (const auto mount = StatxOf(fd, STATX_MNT_ID)) {
        id = mount->stx_mnt_id;
      } else if (::fstat(fd, &st) != 0) {
        return false;
      }
      const std::string type = MountType(id, st.st_dev);
      return !type.empty() && !IsKernelFileSystemType(type);
    }
    default:
      return true;
  }
}

MountGuard::Key BestKey() {
  const int root = ::open("/", O_PATH | O_CLOEXEC);
  if (root < 0) return MountGuard::Key::Device;
  MountGuard::Key key = MountGuard::Key::Device;
  if (StatxOf(root, STATX_MNT_ID_UNIQUE)) {
    key = MountGuard::Key::UniqueMount;
  } else if (StatxOf(root, STATX_MNT_ID)) {
    key = MountGuard::Key::Mount;
  }
  ::close(root);
  return key;
}

}  // namespace

MountGuard::MountGuard() : MountGuard(BestKey()) {}

MountGuard::MountGuard(Key key) : key_(key) {
  if (key_ == Key::Mount || key_ == Key::Device) WatchTable();
}

MountGuard::~MountGuard() {
  if (table_ >= 0) ::close(table_);
}

void MountGuard::WatchTable() {
  // Polling the table reports a change made since the last poll (or the open) once.
  table_ = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
  if (table_ < 0) key_ = Key::None;
}

bool MountGuard::TableChanged() {
  struct pollfd watch {
    table_, POLLPRI, 0
  };
  // Only a change makes it ready (POLLPRI, POLLERR); a failed poll counts as one too.
  return ::poll(&watch, 1, 0) != 0;
}

bool MountGuard::MayEnter(int fd) {
  std::optional<std::uint64_t> mount;
  switch (key_) {
    case Key::UniqueMount:
      if (const auto st = StatxOf(fd, STATX_MNT_ID_UNIQUE)) mount = st->stx_mnt_id;
      break;
    case Key::Mount:
      if (const auto st = StatxOf(fd, STATX_MNT_ID)) mount = st->stx_mnt_id;
      break;
    case Key::Device: {
      struct stat st {};
      if (::fstat(fd, &st) == 0) mount = std::uint64_t(st.st_dev);
      break;
    }
    case Key::None:
      break;
  }
  // A change to the table is seen before the key of a mount made by it is looked up: the
  // descriptor was opened after that mount was.
  if (table_ >= 0 && TableChanged()) verdicts_.clear();
  if (!mount) return Classify(fd);
  for (const auto& [known, allowed] : verdicts_) {
    if (known == *mount) return allowed;
  }
  const bool allowed = Classify(fd);
  verdicts_.emplace_back(*mount, allowed);
  return allowed;
}

}  // namespace trovix
