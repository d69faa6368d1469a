// Files opened for binary input, by a DOS path or as the entry a find has delivered. A
// file is opened without waiting (a FIFO put in its place never blocks the open) and kept
// only when its own descriptor says it is a regular file; the details a find left out of
// its record come from that descriptor.
#include "PosixInputFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "PosixFileSystemImpl.h"

namespace trovix {
PosixInputFile::PosixInputFile(int fd, off_t size)
    : fd_(fd), size_(size > 0 ? std::uint64_t(size) : 0) {}

PosixInputFile::~PosixInputFile() {
  CloseDescriptor(fd_);
}

long PosixInputFile::Read(char* buffer, std::size_t size) {
  // A short read that reached the size the file had when opened is its end: the read that
  // would only answer 0 is saved, one system call a file.
  if (ended_) return 0;
  for (;;) {
    const ssize_t got = ::read(fd_, buffer, size);
    if (got >= 0) {
      read_ += std::uint64_t(got);
      ended_ = got == 0 || (std::size_t(got) < size && size_ != 0 && read_ >= size_);
      return long(got);
    }
    if (errno != EINTR) return -1;
  }
}

std::unique_ptr<InputFile> PosixFileSystem::Impl::OpenFound(FindRecord& record) {
  auto* handle = PosixHandle(record);
  if (handle == nullptr || handle->current == PosixFindHandle::kNone) return nullptr;
  Level& level = *handle->level;
  if (!EnsureOpen(level)) return nullptr;
  const Listing::Entry& entry = handle->listing->entries[handle->current];
  // What the listing called a plain file is opened as one, never through a link put in its
  // place meanwhile; a link the find followed to a regular file is followed again.
  const int flags = entry.type == DT_REG ? kInputFlags | O_NOFOLLOW : kInputFlags;
  ScopedFd fd(::openat(level.fd, handle->listing->CName(entry), flags));
  if (fd.get() < 0) return nullptr;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
  if (entry.type != DT_REG && !InsideDrive(fd.get(), level.drive)) return nullptr;
  if (st.st_dev != level.st.st_dev && !mounts_.MayEnter(fd.get())) return nullptr;
  if (handle->pending) {
    handle->pending = false;
    FillDetails(record, st);
  }
  // O_NONBLOCK stays set: it only kept the open from waiting on a FIFO, and it changes
  // nothing for a regular file, which the descriptor now is for good.
  return std::make_unique<PosixInputFile>(fd.release(), st.st_size);
}

std::unique_ptr<InputFile> PosixFileSystem::Impl::OpenForRead(std::string_view dosPath) {
  DosPath dos;
  if (!SplitDosPath(dosPath, dos) || dos.leaf.empty() || dos.leaf == "." || dos.leaf == "..") {
    return nullptr;
  }
  const std::shared_ptr<Level> level = Resolve(dos.drive, dos.directory);
  if (!level || !EnsureOpen(*level)) return nullptr;
  // Looked at first, so that a device is never opened.
  auto regular = [&](const char* name) {
    struct stat st {};
    if (::fstatat(level->fd, name, &st, AT_NO_AUTOMOUNT) != 0) return false;
    if (!S_ISREG(st.st_mode)) {
      errno = ENOTDIR;  // of another kind: a regular file of that name ignoring case may do
      return false;
    }
    return true;
  };
  const std::optional<std::string> name = LookUpName(level->fd, dos.leaf, regular);
  if (!name) return nullptr;
  // A typed name may be a link, followed only to a file of the drive.
  ScopedFd fd(::openat(level->fd, name->c_str(), kInputFlags | O_NOFOLLOW));
  const bool linked = fd.get() < 0 && errno == ELOOP;
  if (linked) fd.reset(::openat(level->fd, name->c_str(), kInputFlags));
  if (fd.get() < 0) return nullptr;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
  if (linked && !InsideDrive(fd.get(), level->drive)) return nullptr;
  if (st.st_dev != level->st.st_dev && !mounts_.MayEnter(fd.get())) return nullptr;
  return std::make_unique<PosixInputFile>(fd.release(), st.st_size);
}

}  // namespace trovix
