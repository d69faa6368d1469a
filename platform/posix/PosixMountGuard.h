// Which devices a walk may enter: none of the kernel's own file systems. Verdicts are kept
// per device number until Forget, which the file services call whenever a drive's root is
// opened anew.
#pragma once

#include <sys/types.h>

#include <utility>
#include <vector>

#include "PosixDirectoryCache.h"

namespace trovix {

class MountGuard {
 public:
  void Forget() { verdicts_.clear(); }

  // `open` gives a descriptor (O_PATH is enough) of a place on `device`, asked only when
  // the device is new.
  template <typename OpenFn>
  bool MayEnter(dev_t device, OpenFn&& open) {
    for (const auto& [known, allowed] : verdicts_) {
      if (known == device) return allowed;
    }
    ScopedFd fd(open());
    if (fd.get() < 0) return false;
    const bool allowed = Classify(device, fd.get());
    verdicts_.emplace_back(device, allowed);
    return allowed;
  }

 private:
  static bool Classify(dev_t device, int fd);

  std::vector<std::pair<dev_t, bool>> verdicts_;
};

}  // namespace trovix
