// Program words resolved to host files, and programs spawned without a shell.
#include "platform/posix/PosixProgramStarter.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>

#include "platform/dos/AsciiCase.h"

extern char** environ;

namespace trovix {
namespace {

constexpr int kQueryTimeoutMs = 5000;
constexpr std::size_t kQueryMaxBytes = 4096;

std::string Getenv(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string(value) : std::string();
}

bool IsRegular(const std::string& path, struct stat* out = nullptr) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (out) *out = st;
  return true;
}

// A program file found, or the errno of why not (with the file it concerns, if any).
struct Lookup {
  std::string path;
  int error = ENOENT;
  bool found() const { return error == 0; }
};

// A word holding a "/" names a file; a missing one says whether its folder is missing too.
Lookup LookupTyped(const std::string& word) {
  struct stat st {};
  if (::stat(word.c_str(), &st) == 0) return {word, 0};  // spawning tells what it is
  const int error = errno;
  if (error != ENOENT) return {{}, error};
  const std::size_t slash = word.rfind('/');
  const std::string folder = slash == 0 ? "/" : word.substr(0, slash);
  if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return {{}, ENOTDIR};
  return {{}, ENOENT};
}

// A name searched in PATH's folders, as the exec family does: the first executable regular
// file; a regular file without execute permission counts only when nothing else is found.
Lookup LookupOnPath(const std::string& name, const std::string& path) {
  if (name.empty()) return {{}, ENOENT};
  Lookup refused{{}, ENOENT};
  std::size_t at = 0;
  while (at <= path.size()) {
    std::size_t end = path.find(':', at);
    if (end == std::string::npos) end = path.size();
    std::string folder = path.substr(at, end - at);
    at = end + 1;
    if (folder.empty()) folder = ".";  // an empty entry is the current folder
    const std::string candidate = folder + "/" + name;
    if (!IsRegular(candidate)) continue;
    if (::access(candidate.c_str(), X_OK) == 0) return {candidate, 0};
    if (refused.error == ENOENT) refused = {candidate, EACCES};
  }
  return refused;
}

Lookup LookupWord(const std::string& word, const StartEnvironment& environment) {
  if (word.find('/') != std::string::npos) return LookupTyped(word);
  return LookupOnPath(word, environment.path);
}

// The word in lower case without a trailing ".exe"; for a path only its last component.
std::string LowerWithoutExe(const std::string& word) {
  const std::size_t slash = word.rfind('/');
  const std::size_t start = slash == std::string::npos ? 0 : slash + 1;
  std::string out = word;
  for (std::size_t i = start; i < out.size(); ++i) out[i] = LowerAscii(out[i]);
  constexpr std::string_view kExe = ".exe";
  if (out.size() - start > kExe.size() && std::string_view(out).ends_with(kExe)) {
    out.resize(out.size() - kExe.size());
  }
  return out;
}

bool IsNotepad(const std::string& word) {
  return word.find('/') == std::string::npos && LowerWithoutExe(word) == "notepad";
}

// The file of a desktop entry id in the applications folders of the XDG data folders; an id
// "vendor-name.desktop" may also stand for vendor/name.desktop.
std::string FindDesktopFile(const std::string& id, const StartEnvironment& environment) {
  std::vector<std::string> relative{id};
  if (const std::size_t dash = id.find('-'); dash != std::string::npos) {
    relative.push_back(id.substr(0, dash) + "/" + id.substr(dash + 1));
  }
  const std::string folders = environment.xdgDataHome + ":" + environment.xdgDataDirs;
  std::size_t at = 0;
  while (at <= folders.size()) {
    std::size_t end = folders.find(':', at);
    if (end == std::string::npos) end = folders.size();
    std::string folder = folders.substr(at, end - at);
    at = end + 1;
    if (folder.empty()) continue;
    if (folder.back() != '/') folder += '/';
    for (const std::string& name : relative) {
      const std::string candidate = folder + "applications/" + name;
      if (IsRegular(candidate)) return candidate;
    }
  }
  return {};
}

std::optional<StartPlan> DesktopEditorPlan(const std::string& file,
                                           const StartEnvironment& environment,
                                           const DefaultTextEditorQuery& query) {
  const std::string id = query ? query(environment) : std::string();
  if (!id.empty()) {
    if (Lookup gtk = LookupOnPath("gtk-launch", environment.path); gtk.found()) {
      return StartPlan{gtk.path, {"gtk-launch", id, file}};
    }
    if (Lookup gio = LookupOnPath("gio", environment.path); gio.found()) {
      const std::string desktopFile = FindDesktopFile(id, environment);
      if (!desktopFile.empty()) return StartPlan{gio.path, {"gio", "launch", desktopFile, file}};
    }
  }
  if (Lookup open = LookupOnPath("xdg-open", environment.path); open.found()) {
    return StartPlan{open.path, {"xdg-open", file}};
  }
  const std::vector<std::string> editor =
      SplitAtBlanks(!environment.visual.empty() ? environment.visual : environment.editor);
  if (!editor.empty() && LookupWord(editor[0], environment).found()) {
    for (const char* terminal : {"x-terminal-emulator", "xterm"}) {
      if (Lookup found = LookupOnPath(terminal, environment.path); found.found()) {
        StartPlan plan{found.path, {terminal, "-e"}};
        plan.argv.insert(plan.argv.end(), editor.begin(), editor.end());
        plan.argv.push_back(file);
        return plan;
      }
    }
  }
  return std::nullopt;
}

// A descriptor closed on every path out.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// The attributes every spawn uses: default signal handling and an empty signal mask, so
// that what the window blocks or ignores is not passed on, and a session of its own, so
// that a Ctrl+C meant for us does not reach it.
class SpawnAttributes {
 public:
  SpawnAttributes() {
    ::posix_spawnattr_init(&attr_);
    sigset_t none;
    sigemptyset(&none);
    sigset_t all;
    sigemptyset(&all);
    for (int s = 1; s < NSIG; ++s) {
      if (s != SIGKILL && s != SIGSTOP) sigaddset(&all, s);
    }
    ::posix_spawnattr_setsigmask(&attr_, &none);
    ::posix_spawnattr_setsigdefault(&attr_, &all);
    ::posix_spawnattr_setflags(&attr_,
                               POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);
  }
  ~SpawnAttributes() { ::posix_spawnattr_destroy(&attr_); }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
  const posix_spawnattr_t* get() const { return &attr_; }

 private:
  posix_spawnattr_t attr_;
};

// Standard input from /dev/null, standard output to `outputFd` when given, and every other
// descriptor closed in the child, whether or not it was opened close-on-exec.
class SpawnFiles {
 public:
  explicit SpawnFiles(int outputFd = -1) {
    ::posix_spawn_file_actions_init(&actions_);
    ::posix_spawn_file_actions_addopen(&actions_, 0, "/dev/null", O_RDONLY, 0);
    if (outputFd >= 0) {
      ::posix_spawn_file_actions_adddup2(&actions_, outputFd, 1);
      ::posix_spawn_file_actions_addopen(&actions_, 2, "/dev/null", O_WRONLY, 0);
    }
    ::posix_spawn_file_actions_addclosefrom_np(&actions_, 3);
  }
  ~SpawnFiles() { ::posix_spawn_file_actions_destroy(&actions_); }
  SpawnFiles(const SpawnFiles&) = delete;
  SpawnFiles& operator=(const SpawnFiles&) = delete;
  const posix_spawn_file_actions_t* get() const { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

std::vector<char*> ArgumentPointers(const std::vector<std::string>& argv) {
  std::vector<char*> pointers;
  pointers.reserve(argv.size() + 1);
  for (const std::string& argument : argv) pointers.push_back(const_cast<char*>(argument.c_str()));
  pointers.push_back(nullptr);
  return pointers;
}

// Children whose reaper thread could not be started; reaped when they are found ended.
std::mutex gUnreapedMutex;
std::vector<pid_t> gUnreaped;

void ReapEnded() {
  std::lock_guard<std::mutex> lock(gUnreapedMutex);
  std::erase_if(gUnreaped, [](pid_t pid) { return ::waitpid(pid, nullptr, WNOHANG) != 0; });
}

// The child is waited for on a thread of its own, which only ever waits for that one pid, so
// it ends up neither a zombie nor in the way of anyone else's children.
void ReapWhenEnded(pid_t pid) {
  try {
    std::thread([pid] {
      while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::system_error&) {
    std::lock_guard<std::mutex> lock(gUnreapedMutex);
    gUnreaped.push_back(pid);
  }
}

std::vector<std::string> ProcessVariables() {
  std::vector<std::string> variables;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    variables.emplace_back(*entry);
  }
  return variables;
}

// Runs `query` on a thread of its own, with a copy of the process's variables taken here
// when `environment` brings none; the answer is empty when it fails or no thread can be
// had.
std::shared_future<std::string> AskInBackground(DefaultTextEditorQuery query,
                                                StartEnvironment environment) {
  if (environment.variables.empty()) environment.variables = ProcessVariables();
  std::promise<std::string> promise;
  std::shared_future<std::string> answer = promise.get_future().share();
  try {
    std::thread([promise = std::move(promise), query = std::move(query),
                 environment = std::move(environment)]() mutable {
      std::string id;
      try {
        if (query) id = query(environment);
      } catch (const std::exception&) {
        id.clear();
      }
      promise.set_value(std::move(id));
    }).detach();
  } catch (const std::system_error&) {
    // The promise went with the thread that never started: the answer reads as none.
  }
  return answer;
}

}  // namespace

StartEnvironment StartEnvironment::FromProcess() {
  StartEnvironment environment;
  if (const char* path = std::getenv("PATH")) {
    environment.path = path;
  } else {
    const std::size_t size = ::confstr(_CS_PATH, nullptr, 0);
    std::string fallback(size, '\0');
    if (size > 0) ::confstr(_CS_PATH, fallback.data(), size);
    fallback.resize(size > 0 ? size - 1 : 0);
    environment.path = fallback.empty() ? "/bin:/usr/bin" : fallback;
  }
  environment.visual = Getenv("VISUAL");
  environment.editor = Getenv("EDITOR");
  environment.xdgDataHome = Getenv("XDG_DATA_HOME");
  if (environment.xdgDataHome.empty()) {
    const std::string home = Getenv("HOME");
    if (!home.empty()) environment.xdgDataHome = home + "/.local/share";
  }
  environment.xdgDataDirs = Getenv("XDG_DATA_DIRS");
  if (environment.xdgDataDirs.empty()) environment.xdgDataDirs = "/usr/local/share:/usr/share";
  environment.variables = ProcessVariables();
  return environment;
}

std::string QueryDefaultTextEditor(const StartEnvironment& environment) {
  const Lookup mime = LookupOnPath("xdg-mime", environment.path);
  if (!mime.found()) return {};
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return {};
  Fd readEnd{fds[0]};
  Fd writeEnd{fds[1]};
  const std::vector<std::string> argv{"xdg-mime", "query", "default", "text/plain"};
  std::vector<char*> pointers = ArgumentPointers(argv);
  std::vector<char*> variables = ArgumentPointers(environment.variables);
  SpawnFiles files(writeEnd.fd);
  SpawnAttributes attributes;
  pid_t pid = 0;
  if (::posix_spawn(&pid, mime.path.c_str(), files.get(), attributes.get(), pointers.data(),
                    environment.variables.empty() ? environ : variables.data()) != 0) {
    return {};
  }
  ::close(writeEnd.fd);
  writeEnd.fd = -1;

  // The answer is one short line; a query that hangs is given up after a few seconds.
  std::string answer;
  char buffer[512];
  int waited = 0;
  while (answer.size() < kQueryMaxBytes && waited < kQueryTimeoutMs) {
    pollfd pending{readEnd.fd, POLLIN, 0};
    const int ready = ::poll(&pending, 1, 100);
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) {
      waited += 100;
      continue;
    }
    if (ready < 0) break;
    const ssize_t got = ::read(readEnd.fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    answer.append(buffer, std::size_t(got));
  }
  // The query leads a session and process group of its own: what it started goes with it.
  if (waited >= kQueryTimeoutMs || answer.size() >= kQueryMaxBytes) ::kill(-pid, SIGKILL);
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }

  answer.resize(std::min(answer.find('\n'), answer.size()));
  while (!answer.empty() && (answer.back() == ' ' || answer.back() == '\r')) answer.pop_back();
  // A desktop entry id, nothing that could be taken for a path or an option.
  if (!std::string_view(answer).ends_with(".desktop") || answer.find('/') != std::string::npos ||
      answer.front() == '-') {
    return {};
  }
  return answer;
}

StartResolution ResolveStart(const std::vector<std::string>& argv,
                             const StartEnvironment& environment,
                             const DefaultTextEditorQuery& query) {
  if (argv.empty() || argv[0].empty()) return {std::nullopt, kStartGeneralError};
  const std::string& word = argv[0];
  const Lookup typed = LookupWord(word, environment);
  if (typed.found()) return {StartPlan{typed.path, argv}, kStarted};

  Lookup failed = typed;
  const std::string lower = LowerWithoutExe(word);
  if (lower != word) {
    const Lookup folded = LookupWord(lower, environment);
    if (folded.found()) {
      StartPlan plan{folded.path, argv};
      plan.argv[0] = lower;
      return {std::move(plan), kStarted};
    }
    if (failed.error == ENOENT) failed = folded;
  }

  if (IsNotepad(word) && argv.size() > 1) {
    if (auto plan = DesktopEditorPlan(argv.back(), environment, query)) {
      return {std::move(plan), kStarted};
    }
    return {std::nullopt, kStartFileNotFound};
  }
  return {std::nullopt, StartCodeForError(failed.error, failed.path.empty() ? word : failed.path)};
}

unsigned StartCodeForError(int error, const std::string& executable) {
  switch (error) {
    case ENOMEM:
    case EAGAIN:
      return kStartOutOfMemory;
    case ENOENT:
      return kStartFileNotFound;
    case ENOTDIR:
      return kStartPathNotFound;
    case ENOEXEC:
      return kStartInvalidProgram;
    case EACCES: {
      // A file that may not be run is no valid program; a folder in the way, or a file
      // system mounted without exec, is another matter.
      if (IsRegular(executable) && ::access(executable.c_str(), X_OK) != 0) {
        return kStartInvalidProgram;
      }
      return kStartGeneralError;
    }
    default:
      return kStartGeneralError;
  }
}

PosixProgramStarter::PosixProgramStarter()
    : query_(QueryDefaultTextEditor),
      desktopEditor_(AskInBackground(query_, StartEnvironment::FromProcess())) {}

PosixProgramStarter::PosixProgramStarter(StartEnvironment environment, DefaultTextEditorQuery query)
    : environment_(std::move(environment)), query_(std::move(query)) {}

std::string PosixProgramStarter::DesktopEditor(const StartEnvironment& environment) {
  if (!desktopEditor_.valid()) desktopEditor_ = AskInBackground(query_, environment);
  if (desktopEditor_.wait_for(kDesktopAnswerPatience) != std::future_status::ready) return {};
  try {
    return desktopEditor_.get();
  } catch (const std::future_error&) {
    return {};
  }
}

unsigned PosixProgramStarter::Start(const std::vector<std::string>& argv) {
  ReapEnded();
  const StartEnvironment environment =
      environment_ ? *environment_ : StartEnvironment::FromProcess();
  const StartResolution resolution = ResolveStart(
      argv, environment, [this](const StartEnvironment& asked) { return DesktopEditor(asked); });
  if (!resolution.plan) return resolution.code;
  const StartPlan& plan = *resolution.plan;

  std::vector<char*> pointers = ArgumentPointers(plan.argv);
  SpawnFiles files;
  SpawnAttributes attributes;
  pid_t pid = 0;
  // posix_spawn comes back once the child has executed the program or failed to, and then
  // answers the failure (and has reaped that child).
  const int error = ::posix_spawn(&pid, plan.executable.c_str(), files.get(), attributes.get(),
                                  pointers.data(), environ);
  if (error != 0) return StartCodeForError(error, plan.executable);
  ReapWhenEnded(pid);
  return kStarted;
}

}  // namespace trovix
