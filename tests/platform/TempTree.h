// A directory tree made under a fresh temporary directory for one test and removed after
// it, iteratively and with a few descriptors, however deep the tree has grown.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <stdexcept>
#include <string>
#include <vector>

namespace trovix::testing {

// Builds file system entries of many kinds below a root that mkdtemp has just made, and takes the
// whole tree down in the destructor. Relative names go through one path builder, and a failed
// system call while building throws, so a test stops at its broken setup. Teardown ignores errors
// instead, since it runs in a destructor. Parents must be made before their children, as no maker
// creates missing directories. Copying is deleted because two owners would remove the same root.
class TempTree {
 public:
  TempTree() {
    char pattern[] = "/tmp/trovix-test-XXXXXX";
    // mkdtemp writes the chosen name over the X's, so the pattern must be a writable array and is
    // copied to root_ only afterwards.
    if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp");
    root_ = pattern;
    ::chmod(root_.c_str(), 0755);
  }
  ~TempTree() { Remove(); }
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;

  const std::string& root() const { return root_; }
  std::string Path(const std::string& relative) const {
    return relative.empty() ? root_ : root_ + "/" + relative;
  }

  void Dir(const std::string& relative, mode_t mode = 0755) const {
    Check(::mkdir(Path(relative).c_str(), mode), "mkdir " + relative);
  }
  void File(const std::string& relative, const std::string& content = "",
            mode_t mode = 0644) const {
    // An existing file is emptied and rewritten. The umask may trim the mode given here, so fchmod
    // sets it exactly afterwards.
    const int fd = ::open(Path(relative).c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
    Check(fd, "create " + relative);
    if (!content.empty()) Check(int(::write(fd, content.data(), content.size())), "write");
    ::fchmod(fd, mode);
    ::close(fd);
  }
  void Link(const std::string& target, const std::string& relative) const {
    // The target is stored as given and resolved from the link's own directory: "b.txt" in
    // "kept/link.txt" leads to kept/b.txt. It need not exist.
    Check(::symlink(target.c_str(), Path(relative).c_str()), "symlink " + relative);
  }
  void Fifo(const std::string& relative) const {
    Check(::mkfifo(Path(relative).c_str(), 0644), "mkfifo " + relative);
  }
  // A bound Unix socket; the socket itself is closed, its name stays.
  void Socket(const std::string& relative) const {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    Check(fd, "socket");
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = Path(relative);
    // The path must leave room for its terminating zero, which the copy below includes.
    if (path.size() >= sizeof(address.sun_path)) throw std::runtime_error("socket path");
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    Check(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), "bind");
    ::close(fd);
  }
  void SetTime(const std::string& relative, std::time_t modified) const {
    const timespec times[2] = {{modified, 0}, {modified, 0}};
    // Sets the times of a link itself, not of what it points to.
    Check(::utimensat(AT_FDCWD, Path(relative).c_str(), times, AT_SYMLINK_NOFOLLOW), "utimensat");
  }

  // A chain of `depth` directories named `name` below `relative`, made with descriptors
  // relative to each other since its path outgrows PATH_MAX.
  void Chain(const std::string& relative, int depth, const std::string& name,
             const std::string& leafFile) const {
    int fd = ::open(Path(relative).c_str(), O_RDONLY | O_DIRECTORY);
    Check(fd, "open chain start");
    for (int i = 0; i < depth; ++i) {
      Check(::mkdirat(fd, name.c_str(), 0755), "mkdirat");
      // The child is opened before its parent is closed, so at most two descriptors are held at
      // any depth.
      const int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
      Check(next, "openat");
      ::close(fd);
      fd = next;
    }
    const int file = ::openat(fd, leafFile.c_str(), O_WRONLY | O_CREAT, 0644);
    Check(file, "create leaf");
    ::close(file);
    ::close(fd);
  }

  // Removes everything: directories found are first moved up to the root, so that no
  // descriptor chain is ever needed.
  void Remove() {
    // An empty root marks a tree already removed, so the destructor does nothing after an explicit
    // call.
    if (root_.empty()) return;
    const int top = ::open(root_.c_str(), O_RDONLY | O_DIRECTORY);
    if (top >= 0) {
      // For a/b, the pass over "." moves a to .removing-0, the pass over that moves b to
      // .removing-1, and both are then removed from the root.
      std::deque<std::string> pending{"."};
      std::vector<std::string> emptied;
      unsigned serial = 0;
      while (!pending.empty()) {
        const std::string name = pending.front();
        pending.pop_front();
        ::fchmodat(top, name.c_str(), 0755, 0);
        const int fd = ::openat(top, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
        if (fd < 0) continue;
        DIR* dir = ::fdopendir(fd);
        std::vector<std::string> subdirectories;
        std::vector<std::string> others;
        // The names are collected before anything is unlinked or renamed, so the directory does
        // not change while it is being read.
        while (dirent* entry = ::readdir(dir)) {
          const std::string child = entry->d_name;
          if (child == "." || child == "..") continue;
          struct stat st {};
          // Links are not followed, so a link to a directory is unlinked like a file and its
          // target is left alone.
          if (::fstatat(fd, child.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) {
            subdirectories.push_back(child);
          } else {
            others.push_back(child);
          }
        }
        // This must come before closedir, which also closes fd.
        for (const std::string& child : others) ::unlinkat(fd, child.c_str(), 0);
        for (const std::string& child : subdirectories) {
          const std::string moved = ".removing-" + std::to_string(serial++);
          if (::renameat(fd, child.c_str(), top, moved.c_str()) == 0) pending.push_back(moved);
        }
        ::closedir(dir);
        if (name != ".") emptied.push_back(name);
      }
      // Each of these has had its files unlinked and its subdirectories moved out, as AT_REMOVEDIR
      // needs an empty directory.
      for (const std::string& name : emptied) ::unlinkat(top, name.c_str(), AT_REMOVEDIR);
      ::close(top);
    }
    ::rmdir(root_.c_str());
    root_.clear();
  }

 private:
  static void Check(int result, const std::string& what) {
    if (result < 0) throw std::runtime_error(what + ": " + std::strerror(errno));
  }

  std::string root_;
};

}  // namespace trovix::testing
