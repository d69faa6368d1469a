// The drives list from the environment or the mount table; the rules are in the header.
#include "platform/posix/DriveTable.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <iterator>
#include <sstream>

#include "KernelFileSystems.h"
#include "platform/dos/AsciiCase.h"

// Turns the process environment or the text of the mount table into a sorted list of drive letters
// and directories. SystemDriveTable gathers both inputs and hands them to BuildDriveTable, which
// parses the mount table only when no usable variable was found. Drives from variables are not
// checked while the list is built; WithoutMissingDirectories does that afterwards and reports the
// ones it drops.
extern char** environ;

namespace trovix {
namespace {

constexpr std::string_view kDriveVariablePrefix = "TROVIX_DRIVE_";
// c to z.
constexpr std::size_t kMaxMountDrives = 'z' - 'c' + 1;

// A lone slash is kept, so the root stays a valid path: /mnt// becomes /mnt, and // becomes /.
std::string DropTrailingSlashes(std::string directory) {
  while (directory.size() > 1 && directory.back() == '/') directory.pop_back();
  return directory;
}

// True when `path` is `prefix` or lies below it.
bool IsAtOrBelow(std::string_view path, std::string_view prefix) {
  // The character after the prefix must be a slash or the end, else /devices would count as lying
  // below /dev. A path shorter than the prefix already fails the comparison, so the index stays in
  // range.
  return path.substr(0, prefix.size()) == prefix &&
         (path.size() == prefix.size() || path[prefix.size()] == '/');
}

// The mount table escapes blanks, tabs, newlines and backslashes as \ooo.
std::string DecodeField(std::string_view field) {
  std::string out;
  out.reserve(field.size());
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size()) {
      const char a = field[i + 1], b = field[i + 2], c = field[i + 3];
      // The first digit stops at 3 so that the value fits in one byte: \040 gives 0 * 64 + 4 * 8 +
      // 0 = 32, a blank. A backslash without three such digits is copied as it stands.
      if (a >= '0' && a <= '3' && b >= '0' && b <= '7' && c >= '0' && c <= '7') {
        out += char((a - '0') * 64 + (b - '0') * 8 + (c - '0'));
        i += 3;
        continue;
      }
    }
    out += field[i];
  }
  return out;
}

bool IsMountDrive(std::string_view type, std::string_view mountPoint) {
  if (IsKernelFileSystemType(type)) {
    return false;
  }
  // Decided before the path rules below, which therefore see no tmpfs or ramfs mount.
  if (type == "tmpfs" || type == "ramfs") return mountPoint == "/tmp" || mountPoint == "/dev/shm";
  if (IsAtOrBelow(mountPoint, "/proc") || IsAtOrBelow(mountPoint, "/sys")) return false;
  if (IsAtOrBelow(mountPoint, "/dev") && mountPoint != "/dev/shm") return false;
  if (type == "squashfs" && IsAtOrBelow(mountPoint, "/snap")) return false;
  return true;
}

std::vector<MappedDrive> FromEnvironment(const std::map<std::string, std::string>& environment) {
  std::vector<MappedDrive> drives;
  for (const auto& [name, value] : environment) {
    // Exactly one character may follow the prefix, so TROVIX_DRIVE_CD is passed over.
    if (name.size() != kDriveVariablePrefix.size() + 1 ||
        std::string_view(name).substr(0, kDriveVariablePrefix.size()) != kDriveVariablePrefix) {
      continue;
    }
    const char letter = name.back();
    if (letter < 'A' || letter > 'Z' || value.empty()) continue;
    drives.push_back({LowerAscii(letter), DropTrailingSlashes(value), false});
  }
  std::sort(drives.begin(), drives.end(),
            [](const MappedDrive& a, const MappedDrive& b) { return a.letter < b.letter; });
  return drives;
}

std::vector<MappedDrive> FromMountTable(
    std::string_view mountTable, const std::function<bool(const std::string&)>& isDirectory) {
  std::vector<std::string> mountPoints;
  std::size_t start = 0;
  while (start < mountTable.size()) {
    std::size_t end = mountTable.find('\n', start);
    if (end == std::string_view::npos) end = mountTable.size();
    const std::string_view line = mountTable.substr(start, end - start);
    start = end + 1;
    // device, mount point, type, options, ...
    std::array<std::string_view, 3> fields;
    std::size_t count = 0, at = 0;
    while (count < fields.size() && at < line.size()) {
      while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
      const std::size_t fieldStart = at;
      while (at < line.size() && line[at] != ' ' && line[at] != '\t') ++at;
      if (at > fieldStart) fields[count++] = line.substr(fieldStart, at - fieldStart);
    }
    if (count < fields.size()) continue;
    // Decoded only after the line is split, since a blank inside a mount point would otherwise end
    // the field early.
    std::string mountPoint = DropTrailingSlashes(DecodeField(fields[1]));
    if (mountPoint.empty() || mountPoint[0] != '/' || mountPoint == "/") continue;
    if (!IsMountDrive(fields[2], mountPoint)) continue;
    mountPoints.push_back(std::move(mountPoint));
  }
  // Sorting puts equal mount points side by side, which std::unique needs to drop the repeats, and
  // fixes the order in which they get letters.
  std::sort(mountPoints.begin(), mountPoints.end());
  mountPoints.erase(std::unique(mountPoints.begin(), mountPoints.end()), mountPoints.end());

  std::vector<MappedDrive> drives{{'c', "/", true}};
  for (const std::string& mountPoint : mountPoints) {
    if (drives.size() >= kMaxMountDrives) break;
    if (isDirectory && !isDirectory(mountPoint)) continue;
    // The list size gives the next letter: with c alone it is 1, so d comes next, and at 23
    // entries it is z. A mount point skipped above takes no letter, so the letters have no gaps.
    drives.push_back({char('c' + drives.size()), mountPoint, true});
  }
  return drives;
}

bool IsDirectory(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string ReadWholeFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

std::vector<MappedDrive> BuildDriveTable(
    const std::map<std::string, std::string>& environment, std::string_view mountTable,
    const std::function<bool(const std::string&)>& isDirectory) {
  std::vector<MappedDrive> drives = FromEnvironment(environment);
  // One usable variable is enough to set the mount table aside; the two sources are never merged.
  if (!drives.empty()) return drives;
  return FromMountTable(mountTable, isDirectory);
}

std::optional<std::string> DriveDirectoryProblem(
    const MappedDrive& drive, const std::function<bool(const std::string&)>& isDirectory) {
  // Only drives of the variables may cross file systems; the mount table's are directories.
  if (drive.staysOnFileSystem) return std::nullopt;
  const bool directory = isDirectory ? isDirectory(drive.directory) : IsDirectory(drive.directory);
  if (directory) return std::nullopt;
  std::string problem(kDriveVariablePrefix);
  problem += UpperAscii(drive.letter);
  problem += '=';
  problem += drive.directory;
  problem += " names no directory";
  return problem;
}

std::vector<MappedDrive> WithoutMissingDirectories(std::vector<MappedDrive> drives,
                                                   std::string_view program) {
  std::vector<MappedDrive> kept;
  for (MappedDrive& drive : drives) {
    if (const auto problem = DriveDirectoryProblem(drive)) {
      const std::string line = std::string(program) + ": " + *problem + "\n";
      (void)!::write(STDERR_FILENO, line.data(), line.size());
      continue;
    }
    kept.push_back(std::move(drive));
  }
  return kept;
}

std::vector<MappedDrive> SystemDriveTable() {
  std::map<std::string, std::string> environment;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    if (text.substr(0, kDriveVariablePrefix.size()) != kDriveVariablePrefix) continue;
    const auto equals = text.find('=');
    if (equals == std::string_view::npos) continue;
    // Split at the first equals sign, so the directory may contain others. If a name occurs twice,
    // emplace keeps the first value.
    environment.emplace(std::string(text.substr(0, equals)), std::string(text.substr(equals + 1)));
  }
  std::string mounts = ReadWholeFile("/proc/self/mounts");
  // A file that cannot be opened reads as empty text, which brings in the second path. If both are
  // empty, the mount table still yields c for the root.
  if (mounts.empty()) mounts = ReadWholeFile("/proc/mounts");
  return BuildDriveTable(environment, mounts, IsDirectory);
}

}  // namespace trovix
