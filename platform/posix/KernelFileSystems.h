// The kernel's own file systems, which hold no user files: the drives list leaves their
// mounts out by type, and a walk never enters them, knowing them by their magic number.
#pragma once

#include <array>
#include <string_view>

namespace trovix {

struct KernelFileSystem {
  std::string_view type;  // as the mount table names it
  // As statfs reports it; 0 where the number is shared with real file systems (devtmpfs
  // shows as tmpfs, fuse services as fuse), so that only the mount table tells.
  unsigned long magic;
};

inline constexpr std::array<KernelFileSystem, 24> kKernelFileSystems = {{
    {"proc", 0x9fa0},           {"sysfs", 0x62656572},       {"devtmpfs", 0},
    {"devpts", 0x1cd1},         {"cgroup", 0x27e0eb},        {"cgroup2", 0x63677270},
    {"mqueue", 0x19800202},     {"debugfs", 0x64626720},     {"tracefs", 0x74726163},
    {"securityfs", 0x73636673}, {"pstore", 0x6165676c},      {"bpf", 0xcafe4a11},
    {"configfs", 0x62656570},   {"fusectl", 0x65735543},     {"hugetlbfs", 0x958458f6},
    {"autofs", 0x0187},         {"binfmt_misc", 0x42494e4d}, {"efivarfs", 0xde5e81e4},
    {"rpc_pipefs", 0x67596969}, {"nfsd", 0x6e667364},        {"nsfs", 0x6e736673},
    {"selinuxfs", 0xf97cff8c},  {"fuse.gvfsd-fuse", 0},      {"fuse.portal", 0},
}};

constexpr bool IsKernelFileSystemType(std::string_view type) noexcept {
  for (const KernelFileSystem& fs : kKernelFileSystems) {
    if (fs.type == type) return true;
  }
  return false;
}

constexpr bool IsKernelFileSystemMagic(unsigned long magic) noexcept {
  for (const KernelFileSystem& fs : kKernelFileSystems) {
    if (fs.magic != 0 && fs.magic == magic) return true;
  }
  return false;
}

}  // namespace trovix
