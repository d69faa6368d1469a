// What the trovix-search tests share: starting the program as a user would, with its output
// streams on pipes, and temporary trees to search.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace batch_test {

struct Result {
  int status = -1;
  std::string out;
  std::string err;
};

// How the program is started.
struct Launch {
  uid_t asUser = 0;         // run as this user when not 0
  std::vector<int> closed;  // descriptors closed when the program starts
  bool ignoreInterrupt = false;
  bool ignoreTerminate = false;  // SIGTERM ignored at start
  bool ignoreBrokenPipe = false;
  std::string stdoutFile;  // standard output on this file instead of a pipe
  int outPipeSize = 0;     // capacity of the standard output pipe, when not 0
  int errPipeSize = 0;     // and of the standard error pipe
  bool errOnOut = false;   // standard error on the standard output pipe, as with 2>&1
  // Run in the child before the program starts (mounts in a namespace of its own, say);
  // false makes it exit with kNotPrepared instead.
  std::function<bool()> prepare;
  std::string binary;  // the program to start, when not trovix-search (the window, say)
};

inline constexpr int kNotPrepared = 123;

Launch AsUser(uid_t user);
Launch Closed(std::vector<int> descriptors);
// Standard output (or, with `err`, standard error) into a pipe of one page that nobody reads
// until Collect: a program that writes as it goes is held in mid-search.
Launch SmallPipe(bool err = false);

struct Child {
  pid_t pid = -1;
  int out = -1;
  int err = -1;
  // What was read of each stream before Collect, which starts from it.
  std::string outRead;
  std::string errRead;
};

// How long a test waits for what it expects of a running program, and for a whole run
// (a sanitizer build on a busy machine is slow).
inline constexpr std::chrono::seconds kWaitLimit{30};
inline constexpr std::chrono::seconds kRunLimit{240};

// Starts trovix-search (or `launch.binary`) with `args` and the variables in `env`, and
// TZ=UTC and a plain PATH.
Child Spawn(const std::vector<std::string>& args, const std::vector<std::string>& env,
            const Launch& launch = {});
// Reads both output streams to their end, without letting either fill up, and waits for the
// program to end (unless its pid is 0: already waited for). A run that goes on writing past
// kRunLimit fails the test and is killed.
Result Collect(Child& child);
Result RunTrovix(const std::vector<std::string>& args, const std::vector<std::string>& env,
                 const Launch& launch = {});
enum class Stream { kOut, kErr };
// Reads `stream` of `child` as it comes, each time data arrives, until `done` holds; false at
// the stream's end or after kWaitLimit.
bool ReadUntil(Child& child, Stream stream, const std::function<bool(const Child&)>& done);
// Reads standard output (standard error) until at least `bytes` have come.
bool ReadOutput(Child& child, std::size_t bytes);
bool ReadErrors(Child& child, std::size_t bytes);

// A temporary tree; removed afterwards, however deep.
class Tree {
 public:
  Tree();
  ~Tree();
  Tree(const Tree&) = delete;
  Tree& operator=(const Tree&) = delete;
  const std::string& root() const { return root_; }
  std::string Drive() const { return "TROVIX_DRIVE_C=" + root_; }

  void Dir(const std::string& rel);
  // A file dated 7 March 1994, 14:05:08 UTC.
  void File(const std::string& rel, const std::string& content = {});

 private:
  std::string root_;
};

inline constexpr const char* kHeader =
    "Search File Spec: *.TXT\r\nSearch Text     : \r\n\r\nFiles found:\r\n\r\n";

std::string LastLine(const std::string& text);

// Whether `signalNumber` waits for `pid`: for its main thread alone or for any of its threads.
bool Pending(pid_t pid, int signalNumber);

}  // namespace batch_test
