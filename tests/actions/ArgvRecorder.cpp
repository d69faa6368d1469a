// A program the action tests start: it writes what it was given to the file named by
// TROVIX_RECORD. Each argument as its length, a colon, its bytes and a line feed; then the
// descriptors above 2 it found open, what its standard input is, and whether it leads a
// session of its own. With TROVIX_RECORD_WAIT it first waits (up to 20 s) for that file to
// exist, and records whether it came.
#include <dirent.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Whether `path` exists within `patience`: its folder is watched before the first look, and
// every entry made there wakes the wait for another look.
bool ComesWithin(const std::string& path, std::chrono::milliseconds patience) {
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (watch < 0) return false;
  const std::size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  bool came = false;
  if (::inotify_add_watch(watch, folder.c_str(), IN_CREATE | IN_MOVED_TO) >= 0) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    for (;;) {
      came = ::access(path.c_str(), F_OK) == 0;
      if (came) break;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd ready{watch, POLLIN, 0};
      if (::poll(&ready, 1, int(left.count())) > 0) {
        char events[4096];
        while (::read(watch, events, sizeof events) > 0) {
        }
      }
    }
  }
  ::close(watch);
  return came;
}

}  // namespace

int main(int argc, char** argv) {
  const char* record = std::getenv("TROVIX_RECORD");
  if (record == nullptr) return 2;
  std::string out = "argc " + std::to_string(argc) + "\n";
  for (int i = 0; i < argc; ++i) {
    const std::string argument = argv[i];
    out += std::to_string(argument.size()) + ":" + argument + "\n";
  }

  if (const char* wait = std::getenv("TROVIX_RECORD_WAIT")) {
    const bool came = ComesWithin(wait, std::chrono::seconds(20));
    out += came ? "waited came\n" : "waited timeout\n";
  }

  out += "fds";
  if (DIR* dir = ::opendir("/proc/self/fd")) {
    const int own = ::dirfd(dir);
    while (dirent* entry = ::readdir(dir)) {
      if (entry->d_name[0] == '.') continue;
      const int fd = std::atoi(entry->d_name);
      if (fd > 2 && fd != own) out += " " + std::to_string(fd);
    }
    ::closedir(dir);
  }
  out += "\n";
  char target[256] = {};
  const ssize_t length = ::readlink("/proc/self/fd/0", target, sizeof target - 1);
  out += "stdin " + std::string(target, length > 0 ? std::size_t(length) : 0) + "\n";
  out += std::string("session ") + (::getsid(0) == ::getpid() ? "own" : "shared") + "\n";

  // Written whole under another name, then renamed: a reader never sees half a record.
  const std::string temporary = std::string(record) + ".part";
  std::FILE* file = std::fopen(temporary.c_str(), "wb");
  if (file == nullptr) return 3;
  std::fwrite(out.data(), 1, out.size(), file);
  if (std::fclose(file) != 0) return 3;
  return std::rename(temporary.c_str(), record) == 0 ? 0 : 3;
}
