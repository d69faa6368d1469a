// The window's command line, run as a user would in a terminal with no display, or with one
// named that cannot be opened: --help and --version answer on standard output, anything
// else says in one line how to get a display.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "BatchSupport.h"

namespace {

using batch_test::Result;

// Runs the window's program with the variables in `env` (and TZ and PATH), standard output
// on `stdoutFile` when one is named.
Result RunWindow(const std::vector<std::string>& args, const std::vector<std::string>& env,
                 const std::string& stdoutFile = {}) {
  batch_test::Launch launch;
  launch.stdoutFile = stdoutFile;
  launch.binary = TROVIX_WINDOW_BINARY;
  return batch_test::RunTrovix(args, env, launch);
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

// A display that is named but cannot be opened gets the line of no display at all, saying
// which it was, and the same exit status: nothing of what the toolkit would say, no abort.
TEST(WindowCommandLine, ADisplayThatCannotBeOpenedGetsTheSameLine) {
  const std::string none = RunWindow({}, {}).err;
  const std::string howTo = none.substr(none.find("): "));
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> env;
    std::string named;  // what the line's brackets name
  };
  // An X display nobody serves here (from :1234 on), lest the window open and wait.
  int number = 1234;
  while (std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(number))) ++number;
  const std::string x = ":" + std::to_string(number);
  const Case cases[] = {
      {{}, {"DISPLAY=" + x}, "DISPLAY=" + x},
      {{}, {"DISPLAY=" + x, "QT_QPA_PLATFORM=xcb"}, "DISPLAY=" + x + ", QT_QPA_PLATFORM=xcb"},
      {{},
       {"WAYLAND_DISPLAY=/nonexistent/wayland-0", "QT_QPA_PLATFORM=wayland"},
       "WAYLAND_DISPLAY=/nonexistent/wayland-0, QT_QPA_PLATFORM=wayland"},
      {{}, {"QT_QPA_PLATFORM=no-such-platform"}, "QT_QPA_PLATFORM=no-such-platform"},
      {{"-platform", "xcb", "--display", x}, {}, "-platform xcb, -display " + x},
      // A control character would break the line.
      {{}, {"DISPLAY=:12\n34"}, "DISPLAY=:12?34"},
  };
  for (const Case& c : cases) {
    const Result r = RunWindow(c.args, c.env);
    EXPECT_EQ(r.status, 1) << c.named << ": " << r.err;
    EXPECT_EQ(r.out, "") << c.named;
    EXPECT_EQ(r.err, "trovix: no display (" + c.named + " cannot be opened" + howTo) << c.named;
  }
}

TEST(WindowCommandLine, AnAnswerThatCannotBeWrittenFails) {
  // Standard output on a full disk.
  for (const char* option : {"--help", "--version"}) {
    EXPECT_EQ(RunWindow({option}, {}, "/dev/full").status, 1) << option;
  }
}

}  // namespace
