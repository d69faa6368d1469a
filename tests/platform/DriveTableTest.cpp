// The drives list from TROVIX_DRIVE_<L> variables and from fixture mount tables.
#include <gtest/gtest.h>

#include <string>

#include "TempTree.h"
#include "platform/posix/DriveTable.h"

namespace trovix {
namespace {

// Checks how BuildDriveTable turns an environment map and the text of a mount table into an
// ordered list of drives, and how drives whose directory is missing are reported and dropped. A
// variable that gives a drive sets the mount table aside; without one, the root and the accepted
// mount points take letters from c on. Render flattens a list to one line per drive, so a single
// string comparison covers letters, directories, order and the staysOnFileSystem flag. The table
// tests pass in their environment and mounts as arguments, while the last test needs real
// directories and builds a temporary tree.
std::string Render(const std::vector<MappedDrive>& drives) {
  std::string out;
  for (const MappedDrive& d : drives) {
    out += d.letter;
    out += '=';
    out += d.directory;
    out += d.staysOnFileSystem ? " (one file system)\n" : "\n";
  }
  return out;
}

TEST(DriveTable, VariablesGiveExactlyTheirDrives) {
  const std::map<std::string, std::string> environment = {
      {"TROVIX_DRIVE_D", "/srv/data"},
      {"TROVIX_DRIVE_C", "/usr/include/"},  // trailing slashes dropped
      {"TROVIX_DRIVE_R", "/"},
      {"TROVIX_DRIVE_Z", "relative/dir"},
      {"TROVIX_DRIVE_F", ""},        // empty: as if unset
      {"TROVIX_DRIVE_e", "/lower"},  // only capitals name drives
      {"TROVIX_DRIVE_AB", "/two"},
      {"TROVIX_DRIVE_", "/none"},
      {"TROVIX_DRIVES", "/other"},
      {"HOME", "/root"},
  };
  // The /home mount gets no letter, because the variables already gave drives. A relative
  // directory is kept as written, and no drive from a variable is held to one file system.
  EXPECT_EQ(Render(BuildDriveTable(environment, "/dev/sda1 /home ext4 rw 0 0\n")),
            "c=/usr/include\n"
            "d=/srv/data\n"
            "r=/\n"
            "z=relative/dir\n");
}

TEST(DriveTable, OnlyEmptyVariablesFallBackToTheMountTable) {
  EXPECT_EQ(Render(BuildDriveTable({{"TROVIX_DRIVE_C", ""}}, "")), "c=/ (one file system)\n");
}

// A machine with the usual kernel mounts and a few real ones.
constexpr const char* kMounts =
    "proc /proc proc rw,relatime 0 0\n"
    "sysfs /sys sysfs rw,relatime 0 0\n"
    "devtmpfs /dev devtmpfs rw,relatime,size=12331760k 0 0\n"
    "tmpfs /dev/shm tmpfs rw,relatime 0 0\n"
    "devpts /dev/pts devpts rw,relatime,mode=600 0 0\n"
    "/dev/vda / ext4 rw,relatime 0 0\n"
    "tmpfs /run tmpfs rw,nosuid,nodev,mode=755 0 0\n"
    "tmpfs /run/user/1000 tmpfs rw,nosuid,nodev 0 0\n"
    "tmpfs /run/lock tmpfs rw 0 0\n"
    "tmpfs /sys/fs/cgroup tmpfs rw,relatime,mode=755 0 0\n"
    "cgroup /sys/fs/cgroup/cpu cgroup rw,relatime,cpu 0 0\n"
    "cgroup2 /sys/fs/cgroup/unified cgroup2 rw,relatime 0 0\n"
    "securityfs /sys/kernel/security securityfs rw 0 0\n"
    "pstore /sys/fs/pstore pstore rw 0 0\n"
    "bpf /sys/fs/bpf bpf rw 0 0\n"
    "systemd-1 /proc/sys/fs/binfmt_misc autofs rw 0 0\n"
    "mqueue /dev/mqueue mqueue rw 0 0\n"
    "hugetlbfs /dev/hugepages hugetlbfs rw 0 0\n"
    "debugfs /sys/kernel/debug debugfs rw 0 0\n"
    "tracefs /sys/kernel/tracing tracefs rw 0 0\n"
    "fusectl /sys/fs/fuse/connections fusectl rw 0 0\n"
    "configfs /sys/kernel/config configfs rw 0 0\n"
    "/dev/sda2 /home ext4 rw 0 0\n"
    "/dev/sda1 /boot/efi vfat rw 0 0\n"
    "tmpfs /tmp tmpfs rw 0 0\n"
    "/dev/sdb1 /media/usb\\040stick vfat rw 0 0\n"
    "server:/export /mnt/nfs nfs4 rw 0 0\n"
    "overlay /var/lib/docker/overlay2/abc/merged overlay rw 0 0\n"
    "/dev/loop3 /snap/core/123 squashfs ro 0 0\n"
    "/dev/loop4 /opt/image squashfs ro 0 0\n"
    "nsfs /run/netns/x nsfs rw 0 0\n"
    "gvfsd-fuse /run/user/1000/gvfs fuse.gvfsd-fuse rw 0 0\n"
    "/dev/sdc1 /data ext4 rw 0 0\n"
    "/dev/sdc1 /data ext4 rw 0 0\n"                   // mounted twice: one drive
    "/dev/sdd1 /srv/\\134odd\\011name/ xfs rw 0 0\n"  // backslash and tab escaped
    "tmpfs /dev/shm tmpfs rw,relatime 0 0\n"
    "/dev/vdb / ext4 rw 0 0\n"  // "/" again: still c only
    "truncated-line\n"
    "\n";

TEST(DriveTable, MountTableGivesTheRootThenRealFileSystemsByMountPoint) {
  // PATH names no drive, so the mounts are used. Letters follow the sorted mount points, not the
  // table's order: /data comes late in the table yet takes e. The type alone does not decide:
  // tmpfs on /tmp gets a letter but on /run none, and squashfs on /opt/image does but under /snap
  // does not. Octal escapes are decoded, so \040 becomes a space.
  EXPECT_EQ(Render(BuildDriveTable({{"PATH", "/bin"}}, kMounts)),
            "c=/ (one file system)\n"
            "d=/boot/efi (one file system)\n"
            "e=/data (one file system)\n"
            "f=/dev/shm (one file system)\n"
            "g=/home (one file system)\n"
            "h=/media/usb stick (one file system)\n"
            "i=/mnt/nfs (one file system)\n"
            "j=/opt/image (one file system)\n"
            "k=/srv/\\odd\tname (one file system)\n"
            "l=/tmp (one file system)\n"
            "m=/var/lib/docker/overlay2/abc/merged (one file system)\n");
}

TEST(DriveTable, MountPointsThatAreNoDirectoriesTakeNoLetter) {
  const std::string mounts =
      "/dev/vda / ext4 rw 0 0\n"
      "/dev/vda /etc/hosts ext4 rw 0 0\n"
      "/dev/vda /etc/resolv.conf ext4 rw 0 0\n"
      "/dev/sda2 /home ext4 rw 0 0\n";
  // The predicate stands in for a look at the disk. A rejected mount uses up no letter, so /home
  // becomes d although two mounts sort before it.
  const auto drives = BuildDriveTable(
      {}, mounts, [](const std::string& path) { return path.substr(0, 5) != "/etc/"; });
  EXPECT_EQ(Render(drives), "c=/ (one file system)\nd=/home (one file system)\n");
}

TEST(DriveTable, LettersRunOutAtZ) {
  std::string mounts = "/dev/vda / ext4 rw 0 0\n";
  for (int i = 0; i < 30; ++i) {
    // A letter and one digit make byte order agree with counting order: 0 gives A0, 22 gives C2.
    // Plain numbers would sort 10 before 2.
    mounts += "/dev/x" + std::to_string(i) + " /mnt/" + char('A' + i / 10) +
              std::to_string(i % 10) + " ext4 rw 0 0\n";
  }
  const auto drives = BuildDriveTable({}, mounts);
  // The root takes c, leaving 23 letters for the 30 mounts, so the last one served is number 22,
  // /mnt/C2. The size is asserted first because front and back need a list that is not empty.
  ASSERT_EQ(drives.size(), 24u);
  EXPECT_EQ(drives.front().letter, 'c');
  EXPECT_EQ(drives.back().letter, 'z');
  EXPECT_EQ(drives[1].directory, "/mnt/A0");
  EXPECT_EQ(drives.back().directory, "/mnt/C2");
}

TEST(DriveTable, WithoutAMountTableTheRootIsStillDriveC) {
  EXPECT_EQ(Render(BuildDriveTable({}, "")), "c=/ (one file system)\n");
}

TEST(DriveTable, AVariableNamingNoDirectoryIsSaidAndItsDriveLeftOut) {
  testing::TempTree tree;
  tree.Dir("dir");
  tree.File("file");
  tree.Link("dir", "link");
  // The third field tells the sources apart: false stands for a drive from a variable, true for
  // one from the mount table.
  const std::vector<MappedDrive> drives = {
      {'c', tree.Path("dir"), false},
      {'d', tree.Path("missing"), false},
      {'e', tree.Path("file"), false},
      {'f', tree.Path("link"), false},
      // The mount table's drives were checked as the table was built.
      {'g', tree.Path("gone"), true},
  };
  EXPECT_EQ(DriveDirectoryProblem(drives[0]), std::nullopt);
  // The variable's name is rebuilt from the drive letter in upper case, so d is reported as
  // TROVIX_DRIVE_D.
  EXPECT_EQ(DriveDirectoryProblem(drives[1]),
            "TROVIX_DRIVE_D=" + tree.Path("missing") + " names no directory");
  EXPECT_EQ(DriveDirectoryProblem(drives[2]),
            "TROVIX_DRIVE_E=" + tree.Path("file") + " names no directory");
  // A link to a directory counts as a directory.
  EXPECT_EQ(DriveDirectoryProblem(drives[3]), std::nullopt);
  EXPECT_EQ(DriveDirectoryProblem(drives[4]), std::nullopt);

  ::testing::internal::CaptureStderr();
  // Each dropped drive puts one line on stderr, prefixed with the program name passed here.
  const auto kept = WithoutMissingDirectories(drives, "trovix");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "trovix: TROVIX_DRIVE_D=" + tree.Path("missing") + " names no directory\n" +
                "trovix: TROVIX_DRIVE_E=" + tree.Path("file") + " names no directory\n");
  // The drives that remain keep their letters and order; f does not move up to d.
  EXPECT_EQ(Render(kept), "c=" + tree.Path("dir") + "\nf=" + tree.Path("link") +
                              "\ng=" + tree.Path("gone") + " (one file system)\n");
}

}  // namespace
}  // namespace trovix
