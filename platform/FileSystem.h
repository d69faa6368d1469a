// The file services the engine uses: find-first / find-next over DOS paths, the drives,
// the current drive and directory, and files opened for binary input.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace trovix {

// DOS attribute bits.
enum FileAttribute : std::uint8_t {
  FaReadOnly = 0x01,
  FaHidden = 0x02,
  FaSystem = 0x04,
  FaVolumeLabel = 0x08,
  FaDirectory = 0x10,
  FaArchive = 0x20,
};

// Attribute masks of the walk's two passes.
inline constexpr std::uint8_t kFilesMask = FaReadOnly | FaHidden | FaSystem | FaArchive;  // 0x27
inline constexpr std::uint8_t kDirectoriesMask = FaDirectory;                             // 0x10

// Not a file attribute: a request, added to a files mask, that find-first and find-next may
// leave a file's size, time, date and read-only bit to OpenFound or CompleteRecord. A
// content search opens every file it is given and lists few, so their details come from
// the open file. A search with the directory bit may leave them out for its files too, and
// for its directories; it may then also deliver a link as a file without following it, and a
// directory without judging whether a walk may enter it, which opening it judges: the walk's
// directory pass only tells directories from the rest.
inline constexpr std::uint8_t kDetailsLater = 0x80;

// Where a find-first search stands and which entry its record holds; owned by the record,
// known only to the file system that filled it.
class FindHandle {
 public:
  virtual ~FindHandle() = default;
};

// One directory entry delivered by find-first or find-next.
// The file pattern of a walk's directory pass.
inline constexpr std::string_view kAllFiles = "*.*";

// Whether a walk enters a directory of this name that its directory pass delivered: one whose
// name does not begin with "." ("." and ".." included). The walk's order and the listings a
// source reads ahead both follow it.
inline bool EntersDirectoryNamed(std::string_view name) {
  return !name.empty() && name[0] != '.';
}

struct FindRecord {
  std::uint8_t attributes = 0;
  std::uint16_t time = 0;  // DOS packed: hours << 11 | minutes << 5 | seconds / 2
  std::uint16_t date = 0;  // DOS packed: (year - 1980) << 9 | month << 5 | day
  std::uint64_t size = 0;
  std::string name;  // the full host name
  std::unique_ptr<FindHandle> handle;
};

struct Drive {
  char letter = 0;        // small letter, 'a' to 'z'
  std::string directory;  // host directory the drive's root maps to
};

// A file opened for binary input.
class InputFile {
 public:
  virtual ~InputFile() = default;
  // Reads up to `size` bytes; answers the count, 0 at the end of the file, -1 on an error.
  virtual long Read(char* buffer, std::size_t size) = 0;
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // `path` is a drive letter, a colon, a directory part ending in a backslash and a file
  // pattern with DOS wildcards. Fills `record` with the first entry that matches the
  // pattern and the attribute mask; false when there is none, the path is not found or the
  // drive cannot be read.
  virtual bool FindFirst(std::string_view path, std::uint8_t attributes, FindRecord& record) = 0;
  // Fills `record` with the next matching entry; false when there is none.
  virtual bool FindNext(FindRecord& record) = 0;
  // Fills in what the search left out of the entry `record` holds (see kDetailsLater), from
  // that entry's own status; the record alone says which entry, whatever calls came between.
  // False when the entry shows no file now that find-next would have delivered with its
  // details (it is gone, or no regular file, or a link leading out of the drive).
  virtual bool CompleteRecord(FindRecord& /*record*/) { return true; }
  // Opens for binary input the file find-first or find-next last put in `record`, and fills
  // in the details the search left out of the record from the open file; nothing when it
  // cannot be opened or is no regular file now. Never blocks on a FIFO or a device.
  virtual std::unique_ptr<InputFile> OpenFound(FindRecord& record) = 0;

  // The drives, in alphabetical order.
  virtual std::vector<Drive> Drives() const = 0;
  // The current drive as a number (0 for A), or -1 when the working directory lies on none.
  virtual int CurrentDrive() const = 0;
  // The current directory of the current drive, as drive letter, colon, backslash, path,
  // when it fits in `bufferSize` bytes with its terminator; nothing otherwise.
  virtual std::optional<std::string> CurrentDirectory(std::size_t bufferSize) const = 0;

  // The host path a DOS path stands for, or nothing when it names no existing place.
  virtual std::optional<std::string> HostPath(std::string_view dosPath) const = 0;
  // Opens a regular file for binary input; nothing when it cannot be opened. Never blocks on
  // a FIFO or a device.
  virtual std::unique_ptr<InputFile> OpenForRead(std::string_view dosPath) = 0;
};

}  // namespace trovix
