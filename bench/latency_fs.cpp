// A read-only FUSE view of a directory that waits a fixed delay (1 ms unless told) before
// every look-up, attribute request, directory open, listing and file open, as a network share
// does: the benchmark of the search's threads on a slow drive mounts a tree through it.
// Usage: latency_fs [--delay-us N] [--foreground] [--hang NAME NOTIFY_FD RELEASE_FD]
//                   SOURCE MOUNTPOINT
// Unmount with fusermount3 -u MOUNTPOINT. The kernel keeps no look-up or attribute for later
// and gets no details with a listing, so each of them is a round trip through here.
// With --hang, a drive that stops answering: every request on a file or directory called NAME
// (its look-up, its attributes, its opening) writes the requesting thread's id and a line feed
// to NOTIFY_FD and then waits until RELEASE_FD reads its end (its writer closed), as a server
// that never answers would, until whoever mounted the view lets it go.
#define FUSE_USE_VERSION 31
#include <dirent.h>
#include <fcntl.h>
#include <fuse.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

int sourceFd = -1;
std::chrono::microseconds delay{1000};
std::string hangName;
int notifyFd = -1;
int releaseFd = -1;

void Wait() {
  std::this_thread::sleep_for(delay);
}

// A request on `path`: held, when its last part is the name that hangs, until the release.
void MaybeHang(const char* path) {
  if (hangName.empty()) return;
  const char* slash = std::strrchr(path, '/');
  if (hangName != (slash ? slash + 1 : path)) return;
  const std::string tid = std::to_string(fuse_get_context()->pid) + "\n";
  if (::write(notifyFd, tid.data(), tid.size()) < 0) return;
  // Each held request reads the release's end, which stays there for every later one.
  for (;;) {
    char byte = 0;
    const ssize_t n = ::read(releaseFd, &byte, 1);
    if (n == 0 || (n < 0 && errno != EINTR)) return;
  }
}

// A FUSE path ("/", "/a/b") as a path relative to the source directory.
const char* Relative(const char* path) {
  return path[1] ? path + 1 : ".";
}

int Getattr(const char* path, struct stat* st, fuse_file_info* fi) {
  Wait();
  MaybeHang(path);
  const int result = fi ? ::fstat(static_cast<int>(fi->fh), st)
                        : ::fstatat(sourceFd, Relative(path), st, AT_SYMLINK_NOFOLLOW);
  return result == 0 ? 0 : -errno;
}

int Readlink(const char* path, char* buffer, size_t size) {
  if (size == 0) return -EINVAL;
  const ssize_t n = ::readlinkat(sourceFd, Relative(path), buffer, size - 1);
  if (n < 0) return -errno;
  buffer[n] = '\0';
  return 0;
}

int Opendir(const char* path, fuse_file_info* fi) {
  Wait();
  MaybeHang(path);
  const int fd = ::openat(sourceFd, Relative(path), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -errno;
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    const int error = errno;
    ::close(fd);
    return -error;
  }
  fi->fh = reinterpret_cast<uintptr_t>(dir);
  return 0;
}

// The whole listing in one answer (offset 0 throughout): one round trip per listing.
int Readdir(const char*, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info* fi,
            fuse_readdir_flags) {
  Wait();
  DIR* dir = reinterpret_cast<DIR*>(fi->fh);
  ::rewinddir(dir);
  for (;;) {
    errno = 0;  // readdir's end and its failure differ only by errno
    const dirent* e = ::readdir(dir);
    if (!e) return errno ? -errno : 0;
    struct stat st {};
    st.st_ino = e->d_ino;
    st.st_mode = static_cast<mode_t>(DTTOIF(e->d_type));
    if (fill(buffer, e->d_name, &st, 0, static_cast<fuse_fill_dir_flags>(0)) != 0) return -ENOMEM;
  }
}

int Releasedir(const char*, fuse_file_info* fi) {
  ::closedir(reinterpret_cast<DIR*>(fi->fh));
  return 0;
}

int Open(const char* path, fuse_file_info* fi) {
  Wait();
  MaybeHang(path);
  if ((fi->flags & O_ACCMODE) != O_RDONLY) return -EROFS;
  const int fd = ::openat(sourceFd, Relative(path), fi->flags | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -errno;
  fi->fh = static_cast<uint64_t>(fd);
  return 0;
}

int Read(const char*, char* buffer, size_t size, off_t offset, fuse_file_info* fi) {
  const ssize_t n = ::pread(static_cast<int>(fi->fh), buffer, size, offset);
  return n < 0 ? -errno : static_cast<int>(n);
}

int Release(const char*, fuse_file_info* fi) {
  ::close(static_cast<int>(fi->fh));
  return 0;
}

int Statfs(const char*, struct statvfs* st) {
  return ::fstatvfs(sourceFd, st) == 0 ? 0 : -errno;
}

void* Init(fuse_conn_info* conn, fuse_config* cfg) {
  // Nothing is kept by the kernel: each look-up and attribute request reaches Getattr.
  cfg->entry_timeout = 0;
  cfg->attr_timeout = 0;
  cfg->negative_timeout = 0;
  cfg->use_ino = 1;
  conn->want &= ~(FUSE_CAP_READDIRPLUS | FUSE_CAP_READDIRPLUS_AUTO);
  return nullptr;
}

int Usage() {
  std::fprintf(stderr,
               "usage: latency_fs [--delay-us N] [--foreground] [--hang NAME NOTIFY_FD "
               "RELEASE_FD] SOURCE MOUNTPOINT\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  bool foreground = false;
  std::vector<std::string> places;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--delay-us") == 0 && i + 1 < argc) {
      char* end = nullptr;
      const long us = std::strtol(argv[++i], &end, 10);
      if (*end || us < 0) return Usage();
      delay = std::chrono::microseconds(us);
    } else if (std::strcmp(argv[i], "--foreground") == 0) {
      foreground = true;
    } else if (std::strcmp(argv[i], "--hang") == 0 && i + 3 < argc) {
      hangName = argv[++i];
      notifyFd = std::atoi(argv[++i]);
      releaseFd = std::atoi(argv[++i]);
      if (hangName.empty() || notifyFd < 0 || releaseFd < 0) return Usage();
    } else if (argv[i][0] == '-') {
      return Usage();
    } else {
      places.emplace_back(argv[i]);
    }
  }
  if (places.size() != 2) return Usage();
  sourceFd = ::open(places[0].c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (sourceFd < 0) {
    std::fprintf(stderr, "latency_fs: %s: %s\n", places[0].c_str(), std::strerror(errno));
    return 1;
  }

  fuse_operations ops{};
  ops.getattr = Getattr;
  ops.readlink = Readlink;
  ops.open = Open;
  ops.read = Read;
  ops.statfs = Statfs;
  ops.release = Release;
  ops.opendir = Opendir;
  ops.readdir = Readdir;
  ops.releasedir = Releasedir;
  ops.init = Init;

  // Enough threads that every search thread's request waits at once, as on a network.
  std::vector<std::string> options = {argv[0], "-o", "ro,fsname=latency_fs,max_threads=256"};
  if (foreground) options.push_back("-f");
  options.push_back(places[1]);
  std::vector<char*> fuseArgv;
  for (auto& option : options) fuseArgv.push_back(option.data());
  return fuse_main(static_cast<int>(fuseArgv.size()), fuseArgv.data(), &ops, nullptr);
}
