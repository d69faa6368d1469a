// List files written to disk: created or truncated by host name, every write checked, so
// that a full disk or an I/O error is known before the save counts as done.
#pragma once

#include "platform/ActionServices.h"

namespace trovix {

class PosixOutputFiles final : public OutputFiles {
 public:
  // Creates a regular file (mode 0666 less the umask) or truncates it; a FIFO without a
  // reader and a directory give nothing, and opening never blocks.
  std::unique_ptr<OutputFile> Create(std::string_view hostName) override;
};

}  // namespace trovix
