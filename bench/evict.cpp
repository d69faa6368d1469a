// Drops the cached contents of the files named on standard input (NUL-separated; a link stands
// for its target) from the page cache, so that a benchmark can time a search that reads them
// from the disk.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

int main() {
  std::string name;
  int failed = 0;
  for (int c = std::getchar();; c = std::getchar()) {
    if (c != EOF && c != '\0') {
      name += char(c);
      continue;
    }
    if (!name.empty()) {
      const int fd = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd < 0 || ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED) != 0) ++failed;
      if (fd >= 0) ::close(fd);
      name.clear();
    }
    if (c == EOF) break;
  }
  if (failed) std::fprintf(stderr, "evict: %d files not evicted\n", failed);
  return 0;
}
