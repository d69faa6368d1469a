// Starting programs on a file: the program word found as typed or in lower case without
// ".EXE", "NOTEPAD.EXE" standing for the desktop's text editor, and the program spawned
// with an argument vector (never through a shell), none of our descriptors, and no zombie.
#pragma once

#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "platform/ActionServices.h"

namespace trovix {

// What the resolution of a program word reads of the environment.
struct StartEnvironment {
  std::string path;  // PATH, or the system's default search path when unset
  std::string visual;
  std::string editor;
  std::string xdgDataHome;  // XDG_DATA_HOME, or $HOME/.local/share when unset
  std::string xdgDataDirs;  // XDG_DATA_DIRS, or /usr/local/share:/usr/share when unset
  // The variables ("NAME=value") the desktop's query runs with; empty: the process's own.
  // A copy, so that a query on another thread never reads the environment while it changes.
  std::vector<std::string> variables;

  static StartEnvironment FromProcess();
};

// What to run: the host file and the argument vector it gets.
struct StartPlan {
  std::string executable;
  std::vector<std::string> argv;
};

// A plan, or the start code of the reason there is none.
struct StartResolution {
  std::optional<StartPlan> plan;
  unsigned code = kStartFileNotFound;
};

// Answers the desktop entry registered for text/plain ("org.example.Editor.desktop"), or an
// empty text when there is none.
using DefaultTextEditorQuery = std::function<std::string(const StartEnvironment&)>;

// Asks `xdg-mime query default text/plain`, found on the environment's PATH and run with its
// variables; a query that does not answer within a few seconds counts as no answer.
std::string QueryDefaultTextEditor(const StartEnvironment& environment);

// Decides what `argv` (argv[0] the program word as typed) runs:
//   1. the word as typed: a path when it holds a "/", else a name looked up on PATH;
//   2. else the word in lower case without a trailing ".exe" (for a path, its last
//      component), which also becomes argv[0];
//   3. else, when the word is "NOTEPAD.EXE" (or "notepad", any case), the desktop's text
//      editor on the last argument: the desktop entry `query` answers, launched by
//      gtk-launch or else by gio; else xdg-open; else $VISUAL or else $EDITOR in
//      x-terminal-emulator or else xterm.
// Without a plan the code says why: 2 no such program, 3 a folder of a typed path missing,
// 11 a file that may not be run, 31 anything else.
StartResolution ResolveStart(const std::vector<std::string>& argv,
                             const StartEnvironment& environment,
                             const DefaultTextEditorQuery& query);

// The start code for a spawn that failed with `error` on `executable`.
unsigned StartCodeForError(int error, const std::string& executable);

// How long a start on "NOTEPAD.EXE" waits for the desktop's answer that is not in yet;
// past that it takes xdg-open, so that a slow or hung desktop tool never freezes the window.
inline constexpr std::chrono::milliseconds kDesktopAnswerPatience{250};

class PosixProgramStarter final : public ProgramStarter {
 public:
  // Reads the environment of the process at each start, and asks the desktop for its text
  // editor at once, on a thread of its own, so that the answer is in before it is needed.
  PosixProgramStarter();
  // For tests: a fixed environment and editor query, asked at the first start that needs
  // it.
  PosixProgramStarter(StartEnvironment environment, DefaultTextEditorQuery query);

  // Spawns the plan with stdin on /dev/null, stdout and stderr shared, no other descriptor
  // of ours, default signal handling, in a session of its own; returns once the program has
  // been executed or has failed to be, and reaps it when it ends.
  unsigned Start(const std::vector<std::string>& argv) override;

 private:
  // The desktop's text editor: asked once for the whole run, waited for at most
  // kDesktopAnswerPatience; empty while it is not in (or there is none).
  std::string DesktopEditor(const StartEnvironment& environment);

  std::optional<StartEnvironment> environment_;
  DefaultTextEditorQuery query_;
  std::shared_future<std::string> desktopEditor_;
};

}  // namespace trovix
