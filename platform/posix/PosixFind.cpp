// Find-first and find-next over real directories: a directory is listed once per search,
// and each entry is looked at only as far as the mask needs. Files left without their
// details carry them in their record's handle: CompleteRecord and OpenFound reach the very
// entry the record holds.
#include <fcntl.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "PosixFileSystemImpl.h"
#include "platform/dos/DosTime.h"
#include "platform/dos/DosWildcard.h"

namespace trovix {
namespace {

bool IsHiddenName(std::string_view name) noexcept {
  return !name.empty() && name[0] == '.' && name != "." && name != "..";
}

}  // namespace

bool PosixFileSystem::Impl::Writable(const struct stat& st) const {
  if (st.st_uid == euid_) return st.st_mode & S_IWUSR;
  if (st.st_gid == egid_ || std::find(groups_.begin(), groups_.end(), st.st_gid) != groups_.end()) {
    return st.st_mode & S_IWGRP;
  }
  return st.st_mode & S_IWOTH;
}

void PosixFileSystem::Impl::Fill(FindRecord& record, std::string_view name, const struct stat& st,
                                 std::uint8_t kind) const {
  record.attributes = kind;
  if (IsHiddenName(name)) record.attributes |= FaHidden;
  record.name.assign(name);
  FillDetails(record, st);
}

void PosixFileSystem::Impl::FillDetails(FindRecord& record, const struct stat& st) const {
  if (!Writable(st)) record.attributes |= FaReadOnly;
  const DosDateTime stamp = PackDosDateTime(st.st_mtime);
  record.time = stamp.time;
  record.date = stamp.date;
  record.size = record.attributes & FaDirectory ? 0 : std::uint64_t(st.st_size);
}

// A link counts when it leads to a regular file of the drive, and not into a file system of
// the kernel's, whose files are not files; `st` gets that file's status.
bool LinksWithinDirectory(int dirFd, const char* name, struct stat& st, std::string* text) {
  char target[256];
  const ssize_t got = ::readlinkat(dirFd, name, target, sizeof target - 1);
  if (got <= 0 || std::size_t(got) >= sizeof target - 1) return false;
  target[got] = '\0';
  if (std::memchr(target, '/', std::size_t(got)) != nullptr) return false;
  if (::fstatat(dirFd, target, &st, kStatFlags) != 0 || !S_ISREG(st.st_mode)) return false;
  if (text != nullptr) text->assign(target, std::size_t(got));
  return true;
}

bool PosixFileSystem::Impl::LeadsToFile(Level& level, const char* cname, struct stat& st) {
  if (LinksWithinDirectory(level.fd, cname, st)) {
    if (st.st_dev == level.st.st_dev) return true;
    // A file mounted over the entry: judged as any other link below.
  }
  ScopedFd target(::openat(level.fd, cname, O_PATH | O_CLOEXEC));
  if (target.get() < 0 || ::fstat(target.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (!InsideDrive(target.get(), level.drive)) return false;
  return st.st_dev == level.st.st_dev || mounts_.MayEnter(target.get());
}

// What `st` describes, named `cname` in `level`, lies on a file system a walk may enter: its
// directory's, or one that is none of the kernel's (for a directory, one the drive may cross
// into). A /proc or mqueue file mounted over a file of the drive is no file to list, as no
// such directory is entered.
bool PosixFileSystem::Impl::OnEnterableDevice(Level& level, const char* cname,
                                              const struct stat& st) {
  if (st.st_dev == level.st.st_dev) return true;
  if (S_ISDIR(st.st_mode) && drives_[level.drive].staysOnFileSystem) return false;
  // Judged by a descriptor of what the name leads to now, and only while that is still what
  // was looked at: a mount gone since leaves another file there.
  ScopedFd fd(::openat(level.fd, cname, O_PATH | O_NOFOLLOW | O_CLOEXEC));
  struct stat opened {};
  if (fd.get() < 0 || ::fstat(fd.get(), &opened) != 0 || opened.st_dev != st.st_dev ||
      opened.st_ino != st.st_ino) {
    return false;
  }
  return mounts_.MayEnter(fd.get());
}

// The entry is looked at as find-next looks at a file it delivers with its details: a link
// swapped in for it since counts as a link would.
bool PosixFileSystem::Impl::CompleteRecord(FindRecord& record) {
  auto* handle = PosixHandle(record);
  if (handle == nullptr || !handle->pending || handle->current == PosixFindHandle::kNone) {
    return true;
  }
  handle->pending = false;
  Level& level = *handle->level;
  const char* name = handle->listing->CName(handle->listing->entries[handle->current]);
  struct stat st {};
  if (!EnsureOpen(level) || ::fstatat(level.fd, name, &st, kStatFlags) != 0) return false;
  const bool linked = S_ISLNK(st.st_mode);
  if (linked && !LeadsToFile(level, name, st)) return false;
  if (!S_ISREG(st.st_mode)) return false;
  if (!linked && !OnEnterableDevice(level, name, st)) return false;
  FillDetails(record, st);
  return true;
}

bool PosixFileSystem::Impl::FindFirst(std::string_view path, std::uint8_t attributes,
                                      FindRecord& record) {
  // What the record's previous search leaves: the listing of a search for files, which a
  // search of the same directory for its subdirectories reads again.
  std::shared_ptr<Level> previousLevel;
  std::shared_ptr<const Listing> previousListing;
  std::shared_ptr<const PosixAheadListing> ahead;
  ListingTrust trust;
  auto* handle = PosixHandle(record);
  if (handle != nullptr) {
    if (!handle->directories) {
      previousLevel = std::move(handle->level);
      previousListing = std::move(handle->listing);
      ahead = std::move(handle->ahead);
      trust = handle->trust;
    }
    handle->level.reset();
    handle->listing.reset();
    handle->ahead.reset();
    handle->ended = true;
    handle->current = PosixFindHandle::kNone;
    handle->pending = false;
  }

  DosPath dos;
  // A mask of the volume label alone asks for the label, and there is none.
  const bool labelOnly = attributes == FaVolumeLabel;
  // A search path's pattern is what follows its last backslash, and the walk builds each
  // delivered file's path from the text before it; a "/" after that backslash would put
  // the files of another directory under this one, so such a pattern finds nothing.
  const auto backslash = path.rfind('\\');
  const bool slashInPattern =
      path.find('/', backslash == std::string_view::npos ? 0 : backslash) != path.npos;
  std::shared_ptr<Level> level;
  if (!labelOnly && !slashInPattern && SplitDosPath(path, dos)) {
    level = Resolve(dos.drive, dos.directory);
  }
  // The offer serves this find-first alone, whatever becomes of it.
  offeredDirectory_.reset();
  if (!level) {
    offered_.reset();
    record.handle.reset();
    return false;
  }

  const bool directories = (attributes & FaDirectory) != 0;
  std::shared_ptr<const Listing> listing;
  const bool sameDirectory = directories && previousListing &&
                             previousLevel->st.st_dev == level->st.st_dev &&
                             previousLevel->st.st_ino == level->st.st_ino;
  if (sameDirectory) {
    listing = std::move(previousListing);
  } else {
    ahead.reset();
    trust = {};
    listing = TakeOffered(*level, ahead, trust);
  }
  if (listing) {
    if (!sameDirectory) level->AddListing(listing);
  } else {
    auto fresh = std::make_shared<Listing>();
    if (!EnsureOpen(*level)) {
      record.handle.reset();
      return false;
    }
    if (!ReadListing(level->fd, level->rewind, direntBuffer_, *fresh)) {
      record.handle.reset();
      return false;
    }
    level->rewind = true;
    level->AddListing(fresh);
    listing = std::move(fresh);
  }
  previousListing.reset();
  previousLevel.reset();

  if (handle == nullptr) {
    auto fresh = std::make_unique<PosixFindHandle>();
    handle = fresh.get();
    record.handle = std::move(fresh);
  }
  handle->directories = directories;
  handle->hidden = (attributes & FaHidden) != 0;
  handle->detailsLater = (attributes & kDetailsLater) != 0;
  handle->pattern.assign(dos.leaf);
  handle->position = directories && !level->IsRoot() ? PosixFindHandle::kDot : 0;
  handle->level = std::move(level);
  handle->listing = std::move(listing);
  handle->ahead = std::move(ahead);
  handle->trust = trust;
  handle->ended = false;
  return Advance(*handle, record);
}

// The listing offered, when it is `level`'s and the directory's status, taken after the offer
// (of the very descriptor the listing was read through, when the level is the directory
// offered with it), is the one it had before the listing was read. With a trust that still
// holds, `ahead` and `trust` say that what the listing's worker looked at may be taken too.
// The offer goes either way.
std::shared_ptr<const Listing> PosixFileSystem::Impl::TakeOffered(
    Level& level, std::shared_ptr<const PosixAheadListing>& ahead, ListingTrust& trust) {
  const std::shared_ptr<const AheadListing> offered = std::move(offered_);
  offered_.reset();
  const ListingTrust offeredTrust = std::exchange(offeredTrust_, ListingTrust{});
  auto posix = std::dynamic_pointer_cast<const PosixAheadListing>(offered);
  const void* adopted = std::exchange(level.adoptedListing, nullptr);
  if (!posix) return nullptr;
  const ListingStamp& stamp = posix->stamp;
  if (adopted == posix.get()) {
    // Read by the walk itself through this very descriptor, at this step: what reading it
    // again would give.
    if (offeredTrust.byWalk) {
      ahead = posix;
      trust = offeredTrust;
      return posix->listing;
    }
    // On a file system whose directory times tell nothing of a change (a network share, a
    // user-space file system), the listing holds while its trust does: no look could tell
    // more, and each look there is a round trip.
    if (!stamp.keepsTimes) {
      if (!offeredTrust.Holds()) return nullptr;
      ahead = posix;
      trust = offeredTrust;
      return posix->listing;
    }
    // Elsewhere the directory as the worker opened it, looked at now: its listing holds
    // while the directory's times are those it had before the reading. A listing read near
    // the walk is taken while its trust holds without that look, which would cost the walk
    // more than a small directory's files; the directory's status stays the one the worker
    // read as it opened it, which the listing's stamp is compared with below.
    if (!stamp.trusted) return nullptr;
    if (offeredTrust.near && offeredTrust.Holds()) {
      ahead = posix;
      trust = offeredTrust;
    } else {
      if (::fstat(level.fd, &level.st) != 0) return nullptr;
      level.statSerial = ++statuses_;
      if (offeredTrust.Holds()) {
        ahead = posix;
        trust = offeredTrust;
      }
    }
  } else if (!stamp.trusted || level.statSerial <= offeredAtStatus_) {
    return nullptr;
  }
  const PosixAheadListing* aheadListing = posix.get();
  if (stamp.device != std::uint64_t(level.st.st_dev) ||
      stamp.inode != std::uint64_t(level.st.st_ino) ||
      !SameTime(stamp.modified, level.st.st_mtim) || !SameTime(stamp.changed, level.st.st_ctim)) {
    ahead.reset();
    return nullptr;
  }
  return aheadListing->listing;
}

std::shared_ptr<Level> PosixFileSystem::Impl::AdoptOffered(const std::shared_ptr<Level>& parent,
                                                           std::string_view given) {
  const PosixAheadDirectory* offered = offeredDirectory_.get();
  if (offered == nullptr || !offered->child || offered->name != given ||
      offered->parentDevice != std::uint64_t(parent->st.st_dev) ||
      offered->parentInode != std::uint64_t(parent->st.st_ino) ||
      (!offeredTrust_.byWalk && !offeredTrust_.Holds())) {
    return nullptr;
  }
  // Judged as the walk judges a directory it opens itself: the directory its parent's listing
  // named, not one a link put in its place leads to, on its parent's device or a file system
  // the drive may enter. Where a listing the walk holds reports the descriptor's very inode
  // for the name, on the parent's device, it is that directory, however it was opened; else
  // (a mount point, whose entry reports the directory mounted over) the descriptor itself is
  // asked how it was opened, whoever called for the opening, the walk or a worker.
  const std::uint64_t inode = std::uint64_t(offered->st.st_ino);
  const bool listedAsIs = S_ISDIR(offered->st.st_mode) && offered->st.st_dev == parent->st.st_dev &&
                          ListsDirectory(*parent, given, &inode);
  if (!listedAsIs) {
    const int flags = ::fcntl(offered->fd.get(), F_GETFL);
    if (flags < 0 || (flags & (O_DIRECTORY | O_NOFOLLOW)) != (O_DIRECTORY | O_NOFOLLOW) ||
        !MayEnter(offered->fd.get(), parent->st, offered->st, parent->drive)) {
      return nullptr;
    }
  }
  auto level = std::make_shared<Level>();
  level->parent = parent;
  level->pool = pool_;
  level->hostName.assign(given);
  level->drive = parent->drive;
  level->st = offered->st;
  level->statSerial = ++statuses_;
  level->adoptedListing = offered_.get();
  level->borrowed = offeredDirectory_;
  pool_->Adopt(*level, offered->fd.get());
  // The worker read its listing through the descriptor.
  level->rewind = true;
  parent->children.push_back({std::string(given), level});
  return level;
}

bool PosixFileSystem::Impl::FindNext(FindRecord& record) {
  auto* handle = PosixHandle(record);
  if (handle == nullptr || handle->ended) return false;
  return Advance(*handle, record);
}

bool PosixFileSystem::Impl::Advance(PosixFindHandle& handle, FindRecord& record) {
  Level& level = *handle.level;
  const Listing& listing = *handle.listing;
  const std::string_view pattern = handle.pattern;
  handle.current = PosixFindHandle::kNone;
  handle.pending = false;

  if (handle.position == PosixFindHandle::kDot) {
    handle.position = PosixFindHandle::kDotDot;
    if (MatchesDosPattern(pattern, ".")) {
      Fill(record, ".", level.st, FaDirectory);
      return true;
    }
  }
  if (handle.position == PosixFindHandle::kDotDot) {
    handle.position = 0;
    if (MatchesDosPattern(pattern, "..")) {
      Fill(record, "..", level.parent ? level.parent->st : level.st, FaDirectory);
      return true;
    }
  }

  while (handle.position < listing.entries.size()) {
    const std::size_t index = handle.position++;
    const Listing::Entry& entry = listing.entries[index];
    const std::string_view name = listing.Name(entry);
    const char* cname = listing.CName(entry);
    if (name[0] == '.' && !handle.hidden) continue;
    if (!MatchesDosPattern(pattern, name)) continue;

    // The listing's type decides, and only what it cannot tell is looked at.
    unsigned char type = entry.type;
    // Only the mode is read before a look fills it all: zeroing the whole of it for every
    // entry would cost more than the rest of a step.
    struct stat st;
    st.st_mode = 0;
    bool looked = false;
    if (type == DT_UNKNOWN) {
      if (!EnsureOpen(level)) break;
      if (::fstatat(level.fd, cname, &st, kStatFlags) != 0) continue;
      looked = true;
      type = S_ISDIR(st.st_mode)   ? DT_DIR
             : S_ISREG(st.st_mode) ? DT_REG
             : S_ISLNK(st.st_mode) ? DT_LNK
                                   : DT_UNKNOWN;
    }

    // What a worker reading ahead looked at, while its listing's trust holds. A link it found
    // leading to a file is taken only as the walk's own look would take it: to a file on the
    // directory's device, inside the drive as what the worker saw of it shows.
    const LookedEntry* ahead = nullptr;
    if (handle.ahead && entry.type == DT_LNK) {
      ahead = &handle.ahead->Looked(index);
      if (ahead->kind == LookedEntry::Unknown ||
          (ahead->kind == LookedEntry::LinkedFile &&
           (ahead->device != std::uint64_t(level.st.st_dev) ||
            !SeenInside(*handle.ahead, *ahead, level.drive))) ||
          !handle.trust.Covers(ahead->device, ahead->inode)) {
        ahead = nullptr;
      }
    }
    if (ahead != nullptr) {
      if (ahead->kind == LookedEntry::Passed) continue;
      record.attributes =
          std::uint8_t(FaArchive | ahead->readOnly | (IsHiddenName(name) ? FaHidden : 0));
      record.name.assign(name);
      record.time = ahead->time;
      record.date = ahead->date;
      record.size = ahead->size;
      handle.current = index;
      return true;
    }

    if (type == DT_DIR) {
      if (!handle.directories) continue;
      if (handle.detailsLater && !looked) {
        // A walk's directory pass only tells directories from the rest, and the walk opens
        // each one it enters, which judges the device as below: nothing to look at now.
        record.attributes = FaDirectory | (IsHiddenName(name) ? FaHidden : 0);
        record.name.assign(name);
        record.time = record.date = 0;
        record.size = 0;
        handle.current = index;
        return true;
      }
      if (!EnsureOpen(level)) break;
      if (!looked && ::fstatat(level.fd, cname, &st, kStatFlags) != 0) continue;
      if (!S_ISDIR(st.st_mode)) continue;
      if (!OnEnterableDevice(level, cname, st)) continue;
      Fill(record, name, st, FaDirectory);
      handle.current = index;
      return true;
    }
    const bool directoryPass = handle.directories && handle.detailsLater;
    if (!looked && ((type == DT_REG && (handle.detailsLater || handle.directories)) ||
                    (type == DT_LNK && directoryPass))) {
      // A plain file whose details wait for the open file or CompleteRecord: a content
      // search lists few of the files it opens, and a walk's directory pass lists none, nor
      // follows a link for it (CompleteRecord would).
      record.attributes = FaArchive | (IsHiddenName(name) ? FaHidden : 0);
      record.name.assign(name);
      record.time = record.date = 0;
      record.size = 0;
      handle.pending = true;
      handle.current = index;
      return true;
    }
    if (type != DT_REG && type != DT_LNK) continue;
    if (!EnsureOpen(level)) break;
    bool linked = type == DT_LNK;
    if (!looked && !linked && ::fstatat(level.fd, cname, &st, kStatFlags) != 0) continue;
    if (S_ISLNK(st.st_mode)) linked = true;
    if (linked && !LeadsToFile(level, cname, st)) continue;
    if (!S_ISREG(st.st_mode)) continue;
    if (!linked && !OnEnterableDevice(level, cname, st)) continue;
    Fill(record, name, st, FaArchive);
    handle.current = index;
    return true;
  }
  handle.ended = true;
  if (handle.directories) {
    handle.level.reset();
    handle.listing.reset();
    handle.ahead.reset();
  }
  return false;
}

}  // namespace trovix
