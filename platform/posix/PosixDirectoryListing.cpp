// Directory listings: getdents read in large blocks, sorted once in delivery order.
#include "PosixDirectoryListing.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/dos/AsciiCase.h"

namespace trovix {
namespace {

// Reads a whole directory through getdents64 into one arena of names with entries pointing into
// it, sorts the entries, then rebuilds the arena in the same order. ReadListingOf does this
// through a second descriptor that it opens and closes itself. After a false return errno tells
// why, and the listing may be partial and unsorted.
constexpr std::size_t kDirentBufferSize = 64 * 1024;

struct LinuxDirent64 {
  std::uint64_t d_ino;
  std::int64_t d_off;
  unsigned short d_reclen;
  unsigned char d_type;
  char d_name[1];
};

}  // namespace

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
      // Advanced before the skips below, so that a skipped name cannot hold the loop in place.
      at += d->d_reclen;
      const char* name = d->d_name;
      const std::size_t length = std::strlen(name);
      if ((length == 1 && name[0] == '.') || (length == 2 && name[0] == '.' && name[1] == '.')) {
        continue;
      }
      if (std::memchr(name, '\\', length) != nullptr) continue;
      Listing::Entry entry;
      // An offset, not a pointer: the arena may move as it grows.
      entry.offset = std::uint32_t(out.names.size());
      entry.length = std::uint16_t(length);
      entry.type = d->d_type;
      entry.inode = d->d_ino;
      out.names.insert(out.names.end(), name, name + length + 1);
      out.entries.push_back(entry);
    }
  }
  const char* base = out.names.data();
  std::sort(out.entries.begin(), out.entries.end(),
            [base](const Listing::Entry& a, const Listing::Entry& b) {
              return DeliveredBefore({base + a.offset, a.length}, {base + b.offset, b.length});
            });
  // The names laid out in delivery order too: find-next then reads them one after another,
  // often on another thread than the one that listed them.
  std::vector<char> ordered(out.names.size());
  // If "b" at offset 0 and "a" at offset 2 are to be delivered "a" first, "a" moves to 0 and "b"
  // to 2, each name taking one byte more for its terminator.
  std::uint32_t at = 0;
  for (Listing::Entry& entry : out.entries) {
    std::memcpy(ordered.data() + at, base + entry.offset, entry.length + 1);
    entry.offset = at;
    at += entry.length + 1;
  }
  out.names.swap(ordered);
  return true;
}

bool ReadListingOf(int dirFd, Listing& out) {
  // Opening "." gives a read position of its own; a duplicated descriptor would share the one of
  // dirFd.
  const int fd = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  std::vector<char> buffer;
  const bool read = ReadListing(fd, false, buffer, out);
  const int saved = errno;
  ::close(fd);
  // close may overwrite errno, which callers read after a failed listing.
  errno = saved;
  return read;
}

}  // namespace trovix
