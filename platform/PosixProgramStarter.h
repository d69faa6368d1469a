// Starting programs on a file: the program word found as typed or in lower case without
// ".EXE", "NOTEPAD.EXE" standing for the desktop's text editor, and the program spawned
// with an argument vector (never through a shell), none of our descriptors, and no zombie.
#pragma once

#include <functional>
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

// Asks `xdg-mime query default text/plain`, found on the environment's PATH.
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

class PosixProgramStarter final : public ProgramStarter {
 public:
  // Reads the environment of the process at each start.
  PosixProgramStarter();
  // For tests: a fixed environment and editor query.
  PosixProgramStarter(StartEnvironment environment, DefaultTextEditorQuery query);

  // Spawns the plan with stdin on /dev/null, stdout and stderr shared, no other descriptor
  // of ours, default signal handling, in a session of its own; returns once the program has
  // been executed or has failed to be, and reaps it when it ends.
  unsigned Start(const std::vector<std::string>& argv) override;

 private:
  std::optional<StartEnvironment> environment_;
  DefaultTextEditorQuery query_;
};

}  // namespace trovix
