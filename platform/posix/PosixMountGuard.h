// Which file systems a walk may enter: none of the kernel's own. Each is judged by a
// descriptor the walk holds of a place on it, and a verdict is kept by what tells its mount
// from every other mount the walk may meet, never by a device number a later mount may get.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

namespace trovix {

class MountGuard {
 public:
  // What a verdict is kept by.
  enum class Key {
    // The mount id statx gives that the kernel gives no other mount while it runs (Linux
    // 6.8): a verdict lasts until Forget.
    UniqueMount,
    // The mount id statx gives (Linux 5.8), or the device number: both are given again to
    // a later mount once this one is gone, so verdicts last only while the mount table stays
    // as it was (polled on /proc/self/mountinfo).
    Mount,
    Device,
    // Nothing: every descriptor is judged anew.
    None,
  };

  // The best key the kernel offers; Device or None where it offers no mount id, None where
  // the mount table cannot be watched either.
  MountGuard();
  // `key` or, where the kernel cannot give it, None.
  explicit MountGuard(Key key);
  ~MountGuard();
  MountGuard(const MountGuard&) = delete;
  MountGuard& operator=(const MountGuard&) = delete;

  Key KeptBy() const { return key_; }
  void Forget() { verdicts_.clear(); }

  // Whether a walk may enter the file system that what `fd` stands for lies on (any
  // descriptor, O_PATH included): never a kernel one. False when it cannot be told.
  bool MayEnter(int fd);

 private:
  void WatchTable();
  bool TableChanged();

  Key key_;
  int table_ = -1;  // /proc/self/mountinfo, open while verdicts end with its changes
  std::vector<std::pair<std::uint64_t, bool>> verdicts_;
};

}  // namespace trovix
