// Tests that mount file systems do so in a child process with mount and IPC namespaces of its
// own (as a user namespace's root where not privileged), which reports back what it found.
#pragma once

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>

namespace trovix::testing {

// Puts this process in mount and IPC namespaces of its own, as a user namespace's root when
// not privileged; false when the system allows neither.
inline bool OwnNamespaces() {
  if (::unshare(CLONE_NEWNS | CLONE_NEWIPC) != 0) {
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS | CLONE_NEWIPC) != 0) return false;
    std::ofstream("/proc/self/setgroups") << "deny";
    std::ofstream("/proc/self/uid_map") << "0 " << uid << " 1";
    std::ofstream("/proc/self/gid_map") << "0 " << gid << " 1";
  }
  return ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

// The exit status of a child that cannot mount what it needs.
inline constexpr int kCannotMount = 77;

// Runs `check` in a child with namespaces of its own and a file system of `type` mounted on
// `directory`: the child's exit status, which is `check`'s answer (0 for what is expected) or
// kCannotMount; -1 when the child did not exit.
inline int InChildWithMount(const char* type, const std::string& directory,
                            const std::function<int()>& check) {
  const pid_t child = ::fork();
  if (child == 0) {
    if (!OwnNamespaces() || ::mount(type, directory.c_str(), type, 0, nullptr) != 0) {
      ::_exit(kCannotMount);
    }
    ::_exit(check());
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// Thrown in such a child when the system does not permit a mount it needs.
struct CannotMount : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Mounts in such a child, or throws CannotMount saying what could not be mounted.
inline void Mount(const std::string& source, const std::string& target, const char* type,
                  unsigned long flags = 0) {
  if (::mount(source.c_str(), target.c_str(), type, flags, nullptr) != 0) {
    throw CannotMount("cannot mount " + (type ? std::string(type) : source) + " here");
  }
}

// Unmounts in such a child: at once when nothing holds the mount, else detached from the
// tree while its holders keep it.
inline bool Unmount(const std::string& target) {
  return ::umount2(target.c_str(), 0) == 0 || ::umount2(target.c_str(), MNT_DETACH) == 0;
}

// What a child with namespaces of its own said.
struct ChildReport {
  bool skipped = false;  // it could not set up its mounts; `text` says why
  std::string text;      // otherwise the faults it found, one a line; empty when none
};

// Runs `body` in such a child, which writes each fault it finds to its argument, or throws
// CannotMount. The report is read until the child closes its end, then the child is reaped.
inline ChildReport InOwnNamespaces(const std::function<void(std::string& faults)>& body) {
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return {false, "no pipe"};
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipeFds[0]);
    std::string said;
    int status = 0;
    if (!OwnNamespaces()) {
      said = "no mount namespace can be made here";
      status = kCannotMount;
    } else {
      try {
        body(said);
      } catch (const CannotMount& e) {
        said = e.what();
        status = kCannotMount;
      } catch (const std::exception& e) {
        said = std::string("the child failed: ") + e.what();
      }
    }
    for (std::size_t at = 0; at < said.size();) {
      const ssize_t put = ::write(pipeFds[1], said.data() + at, said.size() - at);
      if (put <= 0) break;
      at += std::size_t(put);
    }
    ::_exit(status);
  }
  ::close(pipeFds[1]);
  ChildReport report;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(pipeFds[0], buffer, sizeof buffer);
    if (got <= 0) break;
    report.text.append(buffer, std::size_t(got));
  }
  ::close(pipeFds[0]);
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) {
    return {false, "the child did not exit: " + report.text};
  }
  report.skipped = WEXITSTATUS(status) == kCannotMount;
  return report;
}

}  // namespace trovix::testing
