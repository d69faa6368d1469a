// Starting trovix-search with its streams on pipes, and the trees it searches.
#include "BatchSupport.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

// Sets the capacity of one stream only. The other stays 0, which Spawn takes as leaving that pipe
// at its default size, so a caller can set further fields on the result.
Launch SmallPipe(bool err) {
  Launch launch;
  (err ? launch.errPipeSize : launch.outPipeSize) = 4096;
  return launch;
}

namespace {

// trovix-search as another user can run it: the build tree may lie below a directory only
// its owner may enter, so a copy is made once in a directory open to everyone.
const std::string& BinaryForAnyUser() {
  // A function-local static, so the copy is made on the first call and later calls reuse its path.
  // If a step fails, the path of the built program is used instead.
  static const std::string path = [] {
    char dir[] = "/tmp/trovix-bin-XXXXXX";
    // mkdtemp makes the directory with mode 0700, which another user could not enter.
    if (mkdtemp(dir) == nullptr || chmod(dir, 0755) != 0) return std::string(TROVIX_SEARCH_BINARY);
    const std::string copy = std::string(dir) + "/trovix-search";
    std::ifstream in(TROVIX_SEARCH_BINARY, std::ios::binary);
    std::ofstream out(copy, std::ios::binary);
    out << in.rdbuf();
    // Closed before the check, so that a failed flush shows in the stream's state, and so that the
    // copy is no longer open for writing when it is executed.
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
  // Chosen before the fork: BinaryForAnyUser keeps its path in this process, whereas a call in the
  // child would make a new copy for each launch.
  const char* binary = !launch.binary.empty() ? launch.binary.c_str()
                       : launch.asUser != 0   ? BinaryForAnyUser().c_str()
                                              : TROVIX_SEARCH_BINARY;
  const pid_t pid = fork();
  if (pid == 0) {
    if (launch.stdoutFile.empty()) {
      dup2(outPipe[1], 1);
    } else {
      const int fd = open(launch.stdoutFile.c_str(), O_WRONLY);
      if (fd < 0 || dup2(fd, 1) < 0) _exit(122);
    }
    dup2(launch.errOnOut ? 1 : errPipe[1], 2);
    // The program must not keep the reading ends: with its own copy of one open, it would get no
    // broken pipe when a test closes the reader.
    for (int fd : {outPipe[0], outPipe[1], errPipe[0], errPipe[1]}) close(fd);
    for (int fd : launch.closed) close(fd);
    // An ignored signal stays ignored across execve, so the program starts with it that way.
    if (launch.ignoreInterrupt) signal(SIGINT, SIG_IGN);
    if (launch.ignoreTerminate) signal(SIGTERM, SIG_IGN);
    if (launch.ignoreBrokenPipe) signal(SIGPIPE, SIG_IGN);
    if (launch.prepare && !launch.prepare()) _exit(kNotPrepared);
    // The group goes first, since after setuid the process may no longer have the right to change
    // it. The same number serves as user and group.
    if (launch.asUser != 0 && (setgid(launch.asUser) != 0 || setuid(launch.asUser) != 0)) {
      _exit(120);
    }
    // execve gets exactly this list, so nothing of the test's own environment reaches the program.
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
    // Reached only when execve fails. _exit skips the exit handlers and buffered output inherited
    // from the test process.
    _exit(121);
  }
  // While the parent held a writing end, its reads would never come to the end of the stream, even
  // after the program had gone.
  close(outPipe[1]);
  close(errPipe[1]);
  Child child;
  child.pid = pid;
  child.out = outPipe[0];
  child.err = errPipe[0];
  return child;
}

namespace {

using Clock = std::chrono::steady_clock;

// Reads what the pipe `fd` holds into `text`, after waiting for it until `deadline`; false
// at its end, on an error or at the deadline.
bool ReadSome(int fd, std::string& text, Clock::time_point deadline) {
  // Rounded up, so that a remainder under a millisecond still waits; the clamp to 0 below matters
  // because a negative timeout makes poll wait without limit.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
  pollfd waiting{fd, POLLIN, 0};
  const int ready = poll(&waiting, 1, int(std::max<std::int64_t>(left.count(), 0)));
  // Nothing was read, but true lets the caller go round again with the time left worked out anew.
  if (ready < 0 && errno == EINTR) return true;
  if (ready <= 0) return false;
  char buffer[65536];
  const ssize_t n = read(fd, buffer, sizeof buffer);
  if (n < 0 && errno == EINTR) return true;
  if (n <= 0) return false;
  text.append(buffer, std::size_t(n));
  return true;
}

}  // namespace

// One deadline covers the whole wait, not each read. `done` is tested first, so text read earlier
// can satisfy it at once. The other stream is not drained meanwhile, and a program writing to it
// can block.
bool ReadUntil(Child& child, Stream stream, const std::function<bool(const Child&)>& done) {
  const Clock::time_point deadline = Clock::now() + kWaitLimit;
  const int fd = stream == Stream::kOut ? child.out : child.err;
  std::string& text = stream == Stream::kOut ? child.outRead : child.errRead;
  while (!done(child)) {
    if (!ReadSome(fd, text, deadline)) return false;
  }
  return true;
}

bool ReadOutput(Child& child, std::size_t bytes) {
  return ReadUntil(child, Stream::kOut,
                   [bytes](const Child& c) { return c.outRead.size() >= bytes; });
}

bool ReadErrors(Child& child, std::size_t bytes) {
  return ReadUntil(child, Stream::kErr,
                   [bytes](const Child& c) { return c.errRead.size() >= bytes; });
}

Result Collect(Child& child) {
  Result r;
  r.out = std::move(child.outRead);
  r.err = std::move(child.errRead);
  const Clock::time_point deadline = Clock::now() + kRunLimit;
  bool timedOut = false;
  // A test that has closed standard output itself sets `out` to -1, and then only standard error
  // is read.
  bool outOpen = child.out >= 0, errOpen = true;
  while ((outOpen || errOpen) && !timedOut) {
    // poll skips a negative descriptor and leaves its revents 0, so a finished stream drops out
    // while the other goes on.
    pollfd streams[2] = {{outOpen ? child.out : -1, POLLIN, 0},
                         {errOpen ? child.err : -1, POLLIN, 0}};
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    const int ready = poll(streams, 2, int(std::max<std::int64_t>(left.count(), 0)));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) {
      timedOut = ready == 0;
      break;
    }
    char buffer[65536];
    for (auto [index, open, text] :
         {std::tuple{0, &outOpen, &r.out}, std::tuple{1, &errOpen, &r.err}}) {
      // Tests for any event, not just POLLIN: a hang-up may come alone, and the read that returns
      // 0 is what marks the stream as ended.
      if (!*open || streams[index].revents == 0) continue;
      const ssize_t n = read(streams[index].fd, buffer, sizeof buffer);
      if (n > 0) {
        text->append(buffer, std::size_t(n));
      } else if (n == 0 || errno != EINTR) {
        *open = false;
      }
    }
  }
  if (timedOut) {
    ADD_FAILURE() << "trovix-search still writing after " << kRunLimit.count() << " s";
    // Killed before the waitpid below, which would otherwise wait for a program that is still
    // running.
    if (child.pid > 0) kill(child.pid, SIGKILL);
  }
  if (child.out >= 0) close(child.out);
  close(child.err);
  if (child.pid > 0) {
    int status = 0;
    waitpid(child.pid, &status, 0);
    // Death by a signal is given as a shell gives it: SIGTERM, 15, becomes 143. When the pid is 0
    // the status stays -1.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  return r;
}

Result RunTrovix(const std::vector<std::string>& args, const std::vector<std::string>& env,
                 const Launch& launch) {
  Child child = Spawn(args, env, launch);
  return Collect(child);
}

Tree::Tree() {
  char templ[] = "/tmp/trovix-batch-XXXXXX";
  root_ = mkdtemp(templ);
  // Lets a program started as another user enter the tree, which mkdtemp opens to its owner alone.
  chmod(root_.c_str(), 0755);
}

Tree::~Tree() {
  std::system(("rm -rf '" + root_ + "'").c_str());
}

// Makes one level only, so parents have to be made first.
void Tree::Dir(const std::string& rel) {
  mkdir((root_ + "/" + rel).c_str(), 0755);
}

void Tree::File(const std::string& rel, const std::string& content) {
  const std::string path = root_ + "/" + rel;
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(write(fd, content.data(), content.size()), ssize_t(content.size()));
  close(fd);
  // Set after the write, which would itself move the modification time. The fixed time is what
  // lets tests compare whole list lines.
  const timespec times[2] = {{763049108, 0}, {763049108, 0}};
  utimensat(AT_FDCWD, path.c_str(), times, 0);
}

std::string LastLine(const std::string& text) {
  std::string t = text;
  if (!t.empty() && t.back() == '\n') t.pop_back();
  // With "a\nb\n" the final newline is dropped, rfind gives 1 and the result is "b". Without a
  // newline rfind gives npos, and npos + 1 wraps to 0, so the whole text comes back.
  return t.substr(t.rfind('\n') + 1);
}

bool Pending(pid_t pid, int signalNumber) {
  FILE* status = fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
  // A process whose status cannot be opened counts as having nothing pending.
  if (status == nullptr) return false;
  char line[256];
  unsigned long long pending = 0;
  while (fgets(line, sizeof line, status) != nullptr) {
    // SigPnd holds the signals waiting for the main thread, ShdPnd those sent to the whole
    // process; either one counts.
    if (std::strncmp(line, "SigPnd:", 7) == 0 || std::strncmp(line, "ShdPnd:", 7) == 0) {
      pending |= std::strtoull(line + 7, nullptr, 16);
    }
  }
  fclose(status);
  // Signal n is bit n - 1 of the hexadecimal mask: SIGINT, 2, is 0x2 and SIGTERM, 15, is 0x4000.
  return (pending & (1ull << (signalNumber - 1))) != 0;
}

}  // namespace batch_test
