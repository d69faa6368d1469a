// Directory listings as the file services deliver them: the names of one directory read
// once with getdents, in delivery order, and the one lookup of a DOS component by its
// exact name or else ignoring ASCII case.
#pragma once

#include <dirent.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos/AsciiCase.h"
#include "platform/dos/EntryOrder.h"

namespace trovix {

// The names of one directory, "." and ".." left out and so are names holding a backslash,
// which no DOS path could address. The names live in one arena, each followed by a
// terminator so that it can be handed to the system as it is.
struct Listing {
  struct Entry {
    std::uint64_t inode = 0;  // of what the name named, as the directory reported it
    std::uint32_t offset = 0;
    std::uint16_t length = 0;         // a name's bytes fit a directory record's length
    unsigned char type = DT_UNKNOWN;  // as the directory reported it
  };
  std::vector<char> names;
  std::vector<Entry> entries;  // in delivery order

  const char* CName(const Entry& e) const noexcept { return names.data() + e.offset; }
  std::string_view Name(const Entry& e) const noexcept { return {CName(e), e.length}; }
};

// Reads the directory open on `fd` from its start (`rewind`: its read position has moved)
// into `out`; `buffer` is scratch space kept between calls.
bool ReadListing(int fd, bool rewind, std::vector<char>& buffer, Listing& out);

// Reads the directory open on `dirFd` through a descriptor of its own, leaving `dirFd`'s
// read position alone.
bool ReadListingOf(int dirFd, Listing& out);

// The entry a DOS component names in the directory open on `dirFd`: its exact name when
// `accept` takes it, or else, when that name is missing or of another kind (errno ENOENT
// or ENOTDIR after `accept`), the first name in delivery order equal to it ignoring ASCII
// case that `accept` takes; when none is taken and the component ends in dots, as DOS
// reads "SUB." as "SUB", the same for the component without them. `accept(const char*
// name)` answers whether it takes the name, leaving errno set when not. Answers the name
// taken, or nothing with errno set.
template <typename Accept>
std::optional<std::string> LookUpName(int dirFd, std::string_view given, Accept&& accept);

template <typename Accept>
std::optional<std::string> LookUpName(int dirFd, std::string_view given, Accept&& accept) {
  const std::string exact(given);
  if (accept(exact.c_str())) return exact;
  if (errno != ENOENT && errno != ENOTDIR) return std::nullopt;
  Listing listing;
  if (!ReadListingOf(dirFd, listing)) return std::nullopt;
  for (const Listing::Entry& entry : listing.entries) {
    const std::string_view name = listing.Name(entry);
    if (name == given || !EqualIgnoringAsciiCase(name, given)) continue;
    if (accept(listing.CName(entry))) return std::string(name);
  }
  const std::size_t kept = given.find_last_not_of('.');
  if (kept != std::string_view::npos && kept + 1 < given.size()) {
    return LookUpName(dirFd, given.substr(0, kept + 1), accept);
  }
  errno = ENOENT;
  return std::nullopt;
}

}  // namespace trovix
