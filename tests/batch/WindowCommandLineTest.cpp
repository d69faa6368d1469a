// The window's command line, run as a user would in a terminal with no display: --help and
// --version answer on standard output, anything else says in one line how to get a display.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

struct Result {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs the window's program with exactly `env` as its environment, standard output on
// `stdoutFile` when one is named; gives up (status -1, the child killed) when it has not
// ended within 20 seconds.
Result RunWindow(const std::vector<std::string>& args, std::vector<std::string> env,
                 const char* stdoutFile = nullptr) {
  int outPipe[2], errPipe[2];
  EXPECT_EQ(pipe2(outPipe, O_CLOEXEC), 0);
  EXPECT_EQ(pipe2(errPipe, O_CLOEXEC), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    const int out = stdoutFile != nullptr ? open(stdoutFile, O_WRONLY) : outPipe[1];
    if (out < 0 || dup2(out, 1) < 0 || dup2(errPipe[1], 2) < 0) _exit(122);
    std::vector<char*> argv{const_cast<char*>(TROVIX_WINDOW_BINARY)};
    for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    execve(TROVIX_WINDOW_BINARY, argv.data(), envp.data());
    _exit(121);
  }
  close(outPipe[1]);
  close(errPipe[1]);
  Result r;
  pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  std::string* texts[2] = {&r.out, &r.err};
  int open = 2;
  while (open > 0) {
    if (poll(fds, 2, 20000) <= 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      close(outPipe[0]);
      close(errPipe[0]);
      return {};
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        texts[i]->append(buffer, std::size_t(n));
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  int status = 0;
  waitpid(pid, &status, 0);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

TEST(WindowCommandLine, HelpAndVersionNeedNoDisplay) {
  const std::string help = RunWindow({"--help"}, {}).out;
  ASSERT_EQ(help.rfind("Usage: trovix [options]\n", 0), 0u) << help;
  for (const char* option : {"-h, --help", "-v, --version"}) {
    EXPECT_NE(help.find(option), std::string::npos) << option << " in\n" << help;
  }
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> env;
    std::string out;
  };
  const Case cases[] = {
      {{"--help"}, {}, help},
      {{"-h"}, {}, help},
      // Arguments that are no option of ours are passed over, before and after.
      {{"--no-such-option", "some.file", "--help"}, {}, help},
      {{"--version"}, {}, "trovix 1.1\n"},
      {{"-v"}, {}, "trovix 1.1\n"},
      {{"--version", "--no-such-option"}, {}, "trovix 1.1\n"},
      // Answered without opening a connection: a display that is not there is no concern.
      {{"--help"}, {"DISPLAY=:97", "WAYLAND_DISPLAY=wayland-97"}, help},
      {{"--version"}, {"QT_QPA_PLATFORM=no-such-platform"}, "trovix 1.1\n"},
  };
  for (const Case& c : cases) {
    const Result r = RunWindow(c.args, c.env);
    EXPECT_EQ(r.status, 0) << c.args[0] << ": " << r.err;
    EXPECT_EQ(r.out, c.out) << c.args[0];
    EXPECT_EQ(r.err, "") << c.args[0];
  }
}

TEST(WindowCommandLine, WithoutADisplayOneLineSaysHowToGetOne) {
  const std::vector<std::string> cases[] = {
      {},
      {"some.file"},
      // Single-dash words are words, not bundles of letters: no -h hides in -stylesheet,
      // no -v in -reverse.
      {"-stylesheet", "look.qss"},
      {"-reverse"},
      {"--", "--help"},
  };
  for (const auto& args : cases) {
    for (const std::vector<std::string>& env :
         {std::vector<std::string>{}, {"DISPLAY=", "WAYLAND_DISPLAY="}}) {
      const Result r = RunWindow(args, env);
      const std::string what = args.empty() ? "(no arguments)" : args[0];
      EXPECT_EQ(r.status, 1) << what;
      EXPECT_EQ(r.out, "") << what;
      ASSERT_FALSE(r.err.empty()) << what;
      EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << what << ": " << r.err;
      EXPECT_EQ(r.err.rfind("trovix: ", 0), 0u) << r.err;
      for (const char* way : {"xvfb-run", "ssh -X"}) {
        EXPECT_NE(r.err.find(way), std::string::npos) << way << " in " << r.err;
      }
    }
  }
}

TEST(WindowCommandLine, AnAnswerThatCannotBeWrittenFails) {
  // Standard output on a full disk.
  for (const char* option : {"--help", "--version"}) {
    EXPECT_EQ(RunWindow({option}, {}, "/dev/full").status, 1) << option;
  }
}

}  // namespace
