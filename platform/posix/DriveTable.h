// The drives list: which host directory each drive letter stands for, taken from the
// TROVIX_DRIVE_<L> variables or else from the mount table.
//
// Variables: TROVIX_DRIVE_<L>=<directory>, L a capital letter A to Z, maps drive L to the
// directory (trailing slashes dropped; an empty value counts as unset). When at least one
// such variable is set, the drives are exactly those, in letter order, and a walk on them
// may cross into other mounted file systems (never into proc, sysfs, devtmpfs or the like).
//
// Mount table (the text of /proc/self/mounts): c is always the root file system "/". Then
// d, e, ... up to z (at most 23 more, 24 mount drives in all) are the other real file
// systems, in the bytewise order of their mount points, each mount point once. A mount is
// not a drive when
//   - its type is a pseudo or kernel file system: proc, sysfs, devtmpfs, devpts, cgroup,
//     cgroup2, mqueue, debugfs, tracefs, securityfs, pstore, bpf, configfs, fusectl,
//     hugetlbfs, autofs, binfmt_misc, efivarfs, rpc_pipefs, nfsd, nsfs, selinuxfs,
//     fuse.gvfsd-fuse, fuse.portal;
//   - its type is tmpfs or ramfs and its mount point is neither /tmp nor /dev/shm (this
//     drops /run, /run/user/..., /sys/fs/cgroup and the like);
//   - its mount point lies under /proc, /sys, or /dev other than /dev/shm;
//   - it is a squashfs under /snap (one per installed snap package);
//   - the caller's `isDirectory` test says its mount point is no directory (a file bound
//     onto a file, as containers do for /etc/hosts).
// Network file systems, overlays and fuse mounts of real data are drives. A walk on a drive
// from the mount table never leaves that drive's file system.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace trovix {

struct MappedDrive {
  char letter = 0;                 // small letter, 'a' to 'z'
  std::string directory;           // host directory of the drive's root
  bool staysOnFileSystem = false;  // the walk never crosses into another mounted file system
};

// The drives for `environment` (variable name to value) and `mountTable` (text in the format
// of /proc/self/mounts), in letter order. `isDirectory`, when given, is asked about each
// candidate mount point other than "/".
std::vector<MappedDrive> BuildDriveTable(
    const std::map<std::string, std::string>& environment, std::string_view mountTable,
    const std::function<bool(const std::string&)>& isDirectory = {});

// The drives of this process: its environment and /proc/self/mounts (or /proc/mounts).
std::vector<MappedDrive> SystemDriveTable();

// What is wrong with a drive mapped by a TROVIX_DRIVE_<L> variable whose directory does not
// exist or is no directory, naming the variable: "TROVIX_DRIVE_C=/x names no directory".
// Nothing for a sound drive, nor for one from the mount table (those are checked as the
// table is built). `isDirectory` defaults to stat's answer, links followed.
std::optional<std::string> DriveDirectoryProblem(
    const MappedDrive& drive, const std::function<bool(const std::string&)>& isDirectory = {});

// `drives` without those DriveDirectoryProblem finds fault with; for each of them the line
// "<program>: <problem>" is written to standard error. For a program's start, so that a
// mistyped variable is said once and its drive is not offered.
std::vector<MappedDrive> WithoutMissingDirectories(std::vector<MappedDrive> drives,
                                                   std::string_view program);

}  // namespace trovix
