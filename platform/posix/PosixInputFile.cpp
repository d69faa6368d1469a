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
namespace {

constexpr int kInputFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

}  // namespace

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
  auto* handle = dynamic_cast<PosixFindHandle*>(record.handle.get());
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
  if (st.st_dev != level.st.st_dev) {
    const int raw = fd.get();
    if (!mounts_.MayEnter(st.st_dev, [raw] { return ::dup(raw); })) return nullptr;
  }
  if (handle->pending) {
    handle->pending = false;
    FillDetails(record, st);
  }
  // O_NONBLOCK stays set: it only kept the open from waiting on a FIFO, and it changes
  // nothing for a regular file, which the descriptor now is for good.
  return std::make_unique<PosixInputFile>(fd.release(), st.st_size);
}

namespace {

// The stamp of the file `st` describes, found in the directory `directory` describes, opened
// as itself (`plain`) or through a link.
FileStamp StampOf(const struct stat& st, const struct stat& directory, bool plain) {
  FileStamp stamp;
  stamp.device = std::uint64_t(st.st_dev);
  stamp.inode = std::uint64_t(st.st_ino);
  stamp.size = std::uint64_t(st.st_size);
  stamp.modifiedNs = std::int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  stamp.changedNs = std::int64_t(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
  stamp.directoryDevice = std::uint64_t(directory.st_dev);
  stamp.directoryInode = std::uint64_t(directory.st_ino);
  stamp.plain = plain;
  return stamp;
}

}  // namespace

// A found file opened on another thread, as OpenFound opens it, through a descriptor of its
// directory of its own: a plain file never through a link, a link only to a file inside the
// drive (whose directory, as the kernel names it, the file carries). A file on another device
// than its directory is left to the find's own thread, whose mount guard decides.
class PosixFileSystem::Impl::DetachedFile final : public FoundFile {
 public:
  DetachedFile(const PosixFileSystem::Impl& owner, std::shared_ptr<const ScopedFd> directory,
               const struct stat& directoryStatus, std::string name, bool plain, std::string root,
               std::uint8_t attributes)
      : owner_(owner),
        directory_(std::move(directory)),
        directoryStatus_(directoryStatus),
        name_(std::move(name)),
        plain_(plain),
        root_(std::move(root)),
        attributes_(attributes) {}

  std::unique_ptr<InputFile> Open(FindRecord& details, FileStamp& stamp) override {
    ScopedFd fd(::openat(directory_->get(), name_.c_str(),
                         plain_ ? kInputFlags | O_NOFOLLOW : kInputFlags));
    directory_.reset();
    if (fd.get() < 0) return nullptr;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !Describe(st, details, stamp)) return nullptr;
    if (!plain_ && !DescriptorInside(fd.get(), root_)) return nullptr;
    return std::make_unique<PosixInputFile>(fd.release(), st.st_size);
  }

  bool Look(FindRecord& details, FileStamp& stamp) override {
    const std::shared_ptr<const ScopedFd> directory = std::move(directory_);
    struct stat st {};
    return plain_ && ::fstatat(directory->get(), name_.c_str(), &st, kStatFlags) == 0 &&
           Describe(st, details, stamp);
  }

 private:
  // Fills `details` and `stamp` from `st` when it shows a regular file of the directory's
  // device; a file elsewhere is left to the find's own thread, whose mount guard decides.
  bool Describe(const struct stat& st, FindRecord& details, FileStamp& stamp) const {
    if (!S_ISREG(st.st_mode) || st.st_dev != directoryStatus_.st_dev) return false;
    details.attributes = attributes_;
    owner_.FillDetails(details, st);
    stamp = StampOf(st, directoryStatus_, plain_);
    return true;
  }

  const PosixFileSystem::Impl& owner_;
  std::shared_ptr<const ScopedFd> directory_;
  struct stat directoryStatus_;
  std::string name_;
  bool plain_;
  std::string root_;
  std::uint8_t attributes_;
};

std::unique_ptr<FoundFile> PosixFileSystem::Impl::DetachFound(const FindRecord& record) {
  auto* handle = dynamic_cast<PosixFindHandle*>(record.handle.get());
  if (handle == nullptr || handle->current == PosixFindHandle::kNone) return nullptr;
  const Listing::Entry& entry = handle->listing->entries[handle->current];
  Level& level = *handle->level;
  const bool plain = entry.type == DT_REG;
  std::string root;
  if (!plain) {
    if (level.drive >= rootPaths_.size() || rootPaths_[level.drive].empty()) return nullptr;
    root = rootPaths_[level.drive];
  }
  if (!handle->detachedDirectory) {
    if (!EnsureOpen(level)) return nullptr;
    const int fd = ::fcntl(level.fd, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return nullptr;
    handle->detachedDirectory = std::make_shared<const ScopedFd>(fd);
  }
  return std::make_unique<DetachedFile>(
      *this, handle->detachedDirectory, level.st, std::string(handle->listing->Name(entry)), plain,
      std::move(root), std::uint8_t(record.attributes & ~FaReadOnly));
}

bool PosixFileSystem::Impl::StampFound(const FindRecord& record, FileStamp& stamp) {
  auto* handle = dynamic_cast<PosixFindHandle*>(record.handle.get());
  if (handle == nullptr || handle->current == PosixFindHandle::kNone) return false;
  Level& level = *handle->level;
  if (!EnsureOpen(level)) return false;
  const Listing::Entry& entry = handle->listing->entries[handle->current];
  // As OpenFound opens it: a plain file as itself, a followed link through the link.
  const int flags = entry.type == DT_REG ? kStatFlags : AT_NO_AUTOMOUNT;
  struct stat st {};
  if (::fstatat(level.fd, handle->listing->CName(entry), &st, flags) != 0 || !S_ISREG(st.st_mode)) {
    return false;
  }
  stamp = StampOf(st, level.st, entry.type == DT_REG);
  return true;
}

bool PosixFileSystem::Impl::InStampedDirectory(const FindRecord& record, const FileStamp& stamp) {
  auto* handle = dynamic_cast<PosixFindHandle*>(record.handle.get());
  if (handle == nullptr || handle->current == PosixFindHandle::kNone || !stamp.plain) return false;
  // A level's status is that of the directory its descriptor is open on, reopened or not.
  const Level& level = *handle->level;
  return handle->listing->entries[handle->current].type == DT_REG &&
         std::uint64_t(level.st.st_dev) == stamp.directoryDevice &&
         std::uint64_t(level.st.st_ino) == stamp.directoryInode;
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
  if (st.st_dev != level->st.st_dev) {
    const int raw = fd.get();
    if (!mounts_.MayEnter(st.st_dev, [raw] { return ::dup(raw); })) return nullptr;
  }
  return std::make_unique<PosixInputFile>(fd.release(), st.st_size);
}

}  // namespace trovix
