// A regular file open for binary input on its own descriptor.
#pragma once

#include <fcntl.h>
#include <sys/types.h>

#include <cstdint>

#include "platform/FileSystem.h"

namespace trovix {

// A file is opened for input without waiting, so that a FIFO put in its place never blocks.
inline constexpr int kInputFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

class PosixInputFile final : public InputFile {
 public:
  // Takes `fd`; `size`: the file's size when it was opened.
  PosixInputFile(int fd, off_t size);
  ~PosixInputFile() override;
  PosixInputFile(const PosixInputFile&) = delete;
  PosixInputFile& operator=(const PosixInputFile&) = delete;

  long Read(char* buffer, std::size_t size) override;

 private:
  int fd_;
  std::uint64_t size_;
  std::uint64_t read_ = 0;
  bool ended_ = false;
};

}  // namespace trovix
