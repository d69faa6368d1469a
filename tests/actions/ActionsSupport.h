// What the action tests share: the record the argument recorder leaves, a starter that
// records or answers a code, and the check that no started child is left a zombie.
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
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

// Waits for the recorder to have written `path` (it runs on its own, so this polls).
inline std::optional<Record> WaitForRecord(
    const std::string& path, std::chrono::seconds patience = std::chrono::seconds(20)) {
  const auto until = std::chrono::steady_clock::now() + patience;
  while (std::chrono::steady_clock::now() < until) {
    std::ifstream in(path, std::ios::binary);
    if (in) {
      std::ostringstream text;
      text << in.rdbuf();
      return ParseRecord(text.str());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return std::nullopt;
}

// Children of this process that have ended and not been reaped.
inline int ZombieChildren() {
  int zombies = 0;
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
    if (ppid == self && state == "Z") ++zombies;
  }
  return zombies;
}

// Polls until no child is a zombie, for a while: reaping follows the child's end closely
// but not in the same instant.
inline bool NoZombiesSoon() {
  for (int i = 0; i < 2000; ++i) {
    if (ZombieChildren() == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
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
