// The system clipboard through QClipboard.
#pragma once

#include "platform/ActionServices.h"

namespace trovix::qt {

class QtClipboard final : public Clipboard {
 public:
  // Offers text/plain with the bytes as the list holds them, and the text decoded as the
  // list shows it (for programs that ask for UTF-8 text). False without a clipboard.
  bool SetText(std::string_view bytes) override;
};

}  // namespace trovix::qt
