// Starting trovix-search with its streams on pipes, and the trees it searches.
#include "BatchSupport.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <tuple>

namespace batch_test {

Launch AsUser(uid_t user) {
  Launch launch;
  launch.asUser = user;
  return launch;
}

Launch Closed(std::vector<int> descriptors) {
  Launch launch;
  launch.closed = std::move(descriptors);
  return launch;
}

Launch SmallPipe(bool err) {
  Launch launch;
  (err ? launch.errPipeSize : launch.outPipeSize) = 4096;
  return launch;
}

namespace {

// trovix-search as another user can run it: the build tree may lie below a directory only
// its owner may enter, so a copy is made once in a directory open to everyone.
const std::string& BinaryForAnyUser() {
  static const std::string path = [] {
    char dir[] = "/tmp/trovix-bin-XXXXXX";
    if (mkdtemp(dir) == nullptr || chmod(dir, 0755) != 0) return std::string(TROVIX_SEARCH_BINARY);
    const std::string copy = std::string(dir) + "/trovix-search";
    std::ifstream in(TROVIX_SEARCH_BINARY, std::ios::binary);
    std::ofstream out(copy, std::ios::binary);
    out << in.rdbuf();
    out.close();
    if (!out || chmod(copy.c_str(), 0755) != 0) return std::string(TROVIX_SEARCH_BINARY);
    return copy;
  }();
  return path;
}

}  // namespace

Child Spawn(const std::vector<std::string>& args, const std::vector<std::string>& env,
            const Launch& launch) {
  int outPipe[2], errPipe[2];
  EXPECT_EQ(pipe(outPipe), 0);
  EXPECT_EQ(pipe(errPipe), 0);
  if (launch.outPipeSize != 0) fcntl(outPipe[1], F_SETPIPE_SZ, launch.outPipeSize);
  if (launch.errPipeSize != 0) fcntl(errPipe[1], F_SETPIPE_SZ, launch.errPipeSize);
  const char* binary = launch.asUser != 0 ? BinaryForAnyUser().c_str() : TROVIX_SEARCH_BINARY;
  const pid_t pid = fork();
  if (pid == 0) {
    if (launch.stdoutFile.empty()) {
      dup2(outPipe[1], 1);
    } else {
      const int fd = open(launch.stdoutFile.c_str(), O_WRONLY);
      if (fd < 0 || dup2(fd, 1) < 0) _exit(122);
    }
    dup2(errPipe[1], 2);
    for (int fd : {outPipe[0], outPipe[1], errPipe[0], errPipe[1]}) close(fd);
    for (int fd : launch.closed) close(fd);
    if (launch.ignoreInterrupt) signal(SIGINT, SIG_IGN);
    if (launch.ignoreBrokenPipe) signal(SIGPIPE, SIG_IGN);
    if (launch.asUser != 0 && (setgid(launch.asUser) != 0 || setuid(launch.asUser) != 0)) {
      _exit(120);
    }
    std::vector<std::string> environment = env;
    environment.push_back("TZ=UTC");
    environment.push_back("PATH=/usr/bin:/bin");
    std::vector<char*> argv{const_cast<char*>(binary)};
    for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    execve(binary, argv.data(), envp.data());
    _exit(121);
  }
  close(outPipe[1]);
  close(errPipe[1]);
  return {pid, outPipe[0], errPipe[0]};
}

Result Collect(Child& child) {
  Result r;
  fcntl(child.out, F_SETFL, O_NONBLOCK);
  fcntl(child.err, F_SETFL, O_NONBLOCK);
  bool outOpen = child.out >= 0, errOpen = true;
  char buffer[65536];
  while (outOpen || errOpen) {
    bool progressed = false;
    for (auto [fd, open, text] :
         {std::tuple{child.out, &outOpen, &r.out}, std::tuple{child.err, &errOpen, &r.err}}) {
      if (!*open) continue;
      const ssize_t n = read(fd, buffer, sizeof buffer);
      if (n > 0) {
        text->append(buffer, std::size_t(n));
        progressed = true;
      } else if (n == 0 || errno != EAGAIN) {
        *open = false;
      }
    }
    if (!progressed) usleep(1000);
  }
  if (child.out >= 0) close(child.out);
  close(child.err);
  if (child.pid > 0) {
    int status = 0;
    waitpid(child.pid, &status, 0);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  return r;
}

Result RunTrovix(const std::vector<std::string>& args, const std::vector<std::string>& env,
                 const Launch& launch) {
  Child child = Spawn(args, env, launch);
  return Collect(child);
}

bool WaitForBytes(int fd, int bytes) {
  for (int i = 0; i < 10000; ++i) {
    int waiting = 0;
    if (ioctl(fd, FIONREAD, &waiting) == 0 && waiting >= bytes) return true;
    usleep(1000);
  }
  return false;
}

Tree::Tree() {
  char templ[] = "/tmp/trovix-batch-XXXXXX";
  root_ = mkdtemp(templ);
  chmod(root_.c_str(), 0755);
}

Tree::~Tree() {
  std::system(("rm -rf '" + root_ + "'").c_str());
}

void Tree::Dir(const std::string& rel) {
  mkdir((root_ + "/" + rel).c_str(), 0755);
}

void Tree::File(const std::string& rel, const std::string& content) {
  const std::string path = root_ + "/" + rel;
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(write(fd, content.data(), content.size()), ssize_t(content.size()));
  close(fd);
  const timespec times[2] = {{763049108, 0}, {763049108, 0}};
  utimensat(AT_FDCWD, path.c_str(), times, 0);
}

std::string LastLine(const std::string& text) {
  std::string t = text;
  if (!t.empty() && t.back() == '\n') t.pop_back();
  return t.substr(t.rfind('\n') + 1);
}

}  // namespace batch_test
