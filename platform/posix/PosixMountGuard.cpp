// The mount guard: a device's file system known by its magic number, or by its type in
// the mount table where the number is shared with real file systems.
#include "PosixMountGuard.h"

#include <linux/magic.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>

#include <fstream>
#include <sstream>
#include <string>

#include "KernelFileSystems.h"

namespace trovix {
namespace {

// The type the mount table gives the file system on `device`, or "" when none does.
std::string MountType(dev_t device) {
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

}  // namespace

bool MountGuard::Classify(dev_t device, int fd) {
  struct statfs fs {};
  if (::fstatfs(fd, &fs) != 0) return false;
  const auto magic = static_cast<unsigned long>(fs.f_type);
  if (IsKernelFileSystemMagic(magic)) return false;
  switch (magic) {
    case TMPFS_MAGIC:
    case RAMFS_MAGIC:
    case FUSE_SUPER_MAGIC:
      return !IsKernelFileSystemType(MountType(device));
    default:
      return true;
  }
}

}  // namespace trovix
