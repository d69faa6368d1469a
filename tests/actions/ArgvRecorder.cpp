// A program the action tests start: it writes what it was given to the file named by
// TROVIX_RECORD. Each argument as its length, a colon, its bytes and a line feed; then the
// descriptors above 2 it found open, what its standard input is, and whether it leads a
// session of its own. With TROVIX_RECORD_WAIT it first waits (up to 20 s) for that file to
// exist, and records whether it came.
#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  const char* record = std::getenv("TROVIX_RECORD");
  if (record == nullptr) return 2;
  std::string out = "argc " + std::to_string(argc) + "\n";
  for (int i = 0; i < argc; ++i) {
    const std::string argument = argv[i];
    out += std::to_string(argument.size()) + ":" + argument + "\n";
  }

  if (const char* wait = std::getenv("TROVIX_RECORD_WAIT")) {
    bool came = false;
    for (int i = 0; i < 2000 && !came; ++i) {
      came = ::access(wait, F_OK) == 0;
      if (!came) ::usleep(10000);
    }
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
