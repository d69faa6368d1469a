// How many descriptors the calling thread's table holds, for tests that check a search leaves
// nothing open, or holds no more than its bounds.
#pragma once

#include <dirent.h>

#include <cstddef>

namespace trovix::testing {

// Descriptors open in the calling thread's table (the process's, unless the thread has one
// of its own), the listing's own not counted.
inline std::size_t OpenDescriptors() {
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return 0;
  std::size_t count = 0;
  while (const dirent* entry = ::readdir(dir)) count += entry->d_name[0] != '.';
  ::closedir(dir);
  return count - 1;
}

}  // namespace trovix::testing
