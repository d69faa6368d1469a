// The four help topics: caption and body of each.
#pragma once

#include <string>

namespace trovix::shell {

struct HelpText {
  std::string caption;
  std::string body;
};

// The topic of help command `id` (103, 107, 108, 109); an empty caption for any other id.
HelpText HelpTopic(int id);

}  // namespace trovix::shell
