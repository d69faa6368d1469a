// List files written to disk: created or truncated by host name, or an open descriptor taken
// over, every write checked, so that a full disk or an I/O error is known before the save
// counts as done. A file's Write calls nothing but write(2), and allocates and locks
// nothing: a signal handler may call it while nothing else writes to that file.
#pragma once

#include "platform/ActionServices.h"

namespace trovix {

class PosixOutputFiles final : public OutputFiles {
 public:
  // Creates a regular file (mode 0666 less the umask) or truncates it; a FIFO without a
  // reader and a directory give nothing, and opening never blocks.
  std::unique_ptr<OutputFile> Create(std::string_view hostName) override;

  // Takes over `fd`, a descriptor already open for writing (standard output, say): its
  // writes are checked as a created file's are, and Close closes it. Nothing for a
  // negative `fd`.
  static std::unique_ptr<OutputFile> Adopt(int fd);
};

}  // namespace trovix
