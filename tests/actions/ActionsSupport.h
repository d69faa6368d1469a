// What the action tests share: the record the argument recorder leaves, a starter that
// records or answers a code, and the check that no started child is left a zombie.
#pragma once

#include <dirent.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/ActionServices.h"

namespace trovix::testing {

inline const std::string kRecorder = TROVIX_ARGV_RECORDER;

// What one run of the recorder wrote.
struct Record {
  std::vector<std::string> argv;
  std::string waited;  // "came", "timeout", or empty when it did not wait
  std::string fds;     // descriptors above 2 it had open, blank-separated
  std::string stdinTarget;
  std::string session;  // "own" when it leads a session of its own
};

inline std::optional<Record> ParseRecord(const std::string& text) {
  Record record;
  std::size_t at = 0;
  auto line = [&](std::string& out) {
    const std::size_t end = text.find('\n', at);
    if (end == std::string::npos) return false;
    out = text.substr(at, end - at);
    at = end + 1;
    return true;
  };
  std::string first;
  if (!line(first) || first.rfind("argc ", 0) != 0) return std::nullopt;
  const int argc = std::stoi(first.substr(5));
  for (int i = 0; i < argc; ++i) {
    const std::size_t colon = text.find(':', at);
    if (colon == std::string::npos) return std::nullopt;
    const std::size_t length = std::stoul(text.substr(at, colon - at));
    record.argv.push_back(text.substr(colon + 1, length));
    at = colon + 1 + length + 1;  // the bytes and their line feed
  }
  std::string rest;
  while (line(rest)) {
    if (rest.rfind("waited ", 0) == 0) record.waited = rest.substr(7);
    if (rest.rfind("fds", 0) == 0) record.fds = rest.size() > 4 ? rest.substr(4) : "";
    if (rest.rfind("stdin ", 0) == 0) record.stdinTarget = rest.substr(6);
    if (rest.rfind("session ", 0) == 0) record.session = rest.substr(8);
  }
  return record;
}

// Waits on `fd` until it is ready or `deadline` has passed; false at the deadline. With no
// events asked for, only a hang-up ends the wait.
inline bool PollUntil(int fd, short events, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd ready{fd, events, 0};
    const int got = ::poll(&ready, 1, int(std::max<long long>(left.count(), 0)));
    if (got > 0) return true;
    if (got == 0) return false;
    if (errno != EINTR) return false;
  }
}

// Waits for the recorder to have written `path`. It renames its record into place whole, so
// the wait is for an entry arriving in the record's folder, watched before the first look.
inline std::optional<Record> WaitForRecord(
    const std::string& path, std::chrono::seconds patience = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (watch < 0) return std::nullopt;
  const std::string folder = std::filesystem::path(path).parent_path().string();
  if (::inotify_add_watch(watch, folder.c_str(), IN_MOVED_TO | IN_CREATE | IN_CLOSE_WRITE) < 0) {
    ::close(watch);
    return std::nullopt;
  }
  std::optional<Record> record;
  for (;;) {
    if (std::ifstream in{path, std::ios::binary}) {
      std::ostringstream text;
      text << in.rdbuf();
      record = ParseRecord(text.str());
      break;
    }
    if (!PollUntil(watch, POLLIN, deadline)) break;
    char events[4096];
    while (::read(watch, events, sizeof events) > 0) {
    }
  }
  ::close(watch);
  return record;
}

// Children of this process that have ended and not been reaped.
inline std::vector<pid_t> ZombieChildren() {
  std::vector<pid_t> zombies;
  const std::string self = std::to_string(::getpid());
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.empty() || name[0] < '0' || name[0] > '9') continue;
    std::ifstream in(entry.path() / "stat");
    std::string text;
    std::getline(in, text);
    // pid (comm) state ppid ...: the command may hold blanks and parentheses.
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(text.substr(close + 1));
    std::string state, ppid;
    fields >> state >> ppid;
    if (ppid == self && state == "Z") zombies.push_back(pid_t(std::stol(name)));
  }
  return zombies;
}

// Whether every child that has ended is reaped, waiting a while for those that are not yet:
// reaping follows the child's end closely but not in the same instant. A process descriptor
// hangs up once its process has been reaped.
inline bool NoZombiesSoon(std::chrono::seconds patience = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  for (const pid_t pid : ZombieChildren()) {
    const int process = int(::syscall(SYS_pidfd_open, pid, 0));
    if (process < 0) continue;  // reaped since
    PollUntil(process, 0, deadline);
    ::close(process);
  }
  return ZombieChildren().empty();
}

// Records every argument vector; answers `code` when set, else hands the start on to
// `real` (or answers kStarted without one).
class TestStarter final : public ProgramStarter {
 public:
  std::vector<std::vector<std::string>> calls;
  std::optional<unsigned> code;
  ProgramStarter* real = nullptr;

  unsigned Start(const std::vector<std::string>& argv) override {
    calls.push_back(argv);
    if (code) return *code;
    return real ? real->Start(argv) : kStarted;
  }
};

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace trovix::testing
