// Output files over POSIX descriptors.
#include "platform/posix/PosixOutputFiles.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace trovix {
namespace {

class PosixOutputFile final : public OutputFile {
 public:
  explicit PosixOutputFile(int fd) : fd_(fd) {}
  ~PosixOutputFile() override {
    if (fd_ >= 0) ::close(fd_);
  }
  PosixOutputFile(const PosixOutputFile&) = delete;
  PosixOutputFile& operator=(const PosixOutputFile&) = delete;

  bool Write(std::string_view bytes) override {
    while (ok_ && !bytes.empty()) {
      const ssize_t written = ::write(fd_, bytes.data(), bytes.size());
      if (written < 0) {
        if (errno == EINTR) continue;
        ok_ = false;
      } else if (written == 0) {
        ok_ = false;  // no progress: the device takes no more
      } else {
        bytes.remove_prefix(std::size_t(written));
      }
    }
    return ok_;
  }

  bool Close() override {
    if (fd_ < 0) return ok_;
    // A file system that reports errors late (NFS, a quota) does so at close.
    if (::close(fd_) != 0 && errno != EINTR) ok_ = false;
    fd_ = -1;
    return ok_;
  }

 private:
  int fd_;
  bool ok_ = true;
};

}  // namespace

std::unique_ptr<OutputFile> PosixOutputFiles::Create(std::string_view hostName) {
  if (hostName.empty()) return nullptr;
  const std::string name(hostName);
  // O_NONBLOCK only for the open: a FIFO nobody reads fails at once instead of hanging the
  // window. Writes then block as usual.
  const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK, 0666);
  if (fd < 0) return nullptr;
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    ::close(fd);
    return nullptr;
  }
  return std::make_unique<PosixOutputFile>(fd);
}

std::unique_ptr<OutputFile> PosixOutputFiles::Adopt(int fd) {
  if (fd < 0) return nullptr;
  return std::make_unique<PosixOutputFile>(fd);
}

}  // namespace trovix
