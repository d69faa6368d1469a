// The system clipboard through QClipboard.
#pragma once

#include "platform/ActionServices.h"

namespace trovix::qt {

class QtClipboard final : public Clipboard {
 public:
  // Offers text/plain with the lines' bytes as the list holds them, and, for programs that
  // ask for UTF-8 text, each line as the list shows its entry (valid UTF-8 whatever the
  // bytes). False without a clipboard.
  bool SetLines(const std::vector<std::string>& lines) override;
};

}  // namespace trovix::qt
