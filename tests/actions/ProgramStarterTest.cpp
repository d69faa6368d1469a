// The program starter: how a program word is resolved (as typed, in lower case without
// ".EXE", NOTEPAD.EXE as the desktop's text editor), what the started program inherits, that
// starting does not wait for it and leaves no zombie, and the start codes of failures.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "ActionsSupport.h"
#include "TempTree.h"
#include "platform/posix/PosixProgramStarter.h"

namespace trovix {
namespace {

using testing::TempTree;
using testing::WaitForRecord;

// Gives each test a search path and data folders inside its own temporary tree, so that the
// outcome does not depend on the programs installed. Tests either resolve a word to a plan through
// Resolve, which starts nothing, or start a link to the recorder and read back its record. The
// record's name travels in the process environment, which the started program inherits.
class StarterTest : public ::testing::Test {
 protected:
  StarterTest() {
    tree.Dir("bin");
    tree.Dir("other");
    // "bin" comes before "other", and "data1" is never created, so a lookup also has to pass over
    // a missing data folder.
    environment.path = tree.Path("bin") + ":" + tree.Path("other");
    environment.xdgDataHome = tree.Path("data-home");
    environment.xdgDataDirs = tree.Path("data1") + ":" + tree.Path("data2");
    ::setenv("TROVIX_RECORD", tree.Path("record").c_str(), 1);
  }
  // Both variables belong to the whole process; a wait left set would hold up recorders started by
  // later tests for up to 20 seconds.
  ~StarterTest() override {
    ::unsetenv("TROVIX_RECORD");
    ::unsetenv("TROVIX_RECORD_WAIT");
  }

  // An executable file (a link to the recorder) at `relative`.
  void Program(const std::string& relative) const {
    // One recorder can stand under many names this way. Creating a link that already exists
    // throws, so a name has to be removed before it is used again.
    std::filesystem::create_symlink(testing::kRecorder, tree.Path(relative));
  }

  StartResolution Resolve(const std::vector<std::string>& argv) const {
    // The lambda reads the entry when it is called, so a test can change the desktop's answer
    // between two calls.
    return ResolveStart(argv, environment, [this](const StartEnvironment&) { return entry; });
  }

  TempTree tree;
  StartEnvironment environment;
  std::string entry;  // what the desktop answers for text/plain
};

TEST_F(StarterTest, ProgramWordsResolveAsTypedThenInLowerCaseWithoutExe) {
  Program("bin/ed");
  Program("other/Tool.EXE");
  Program("other/tool");
  tree.Dir("bin/sub");
  Program("bin/sub/run");
  const std::string file = "/data/notes.txt";
  struct Case {
    std::vector<std::string> argv;
    std::string executable;
    std::vector<std::string> planned;
  };
  // "ED.EXE" is in neither folder as typed, so it is folded to "ed" and found in "bin". The
  // planned first argument is then the folded word, not the typed one, while the arguments after
  // it stay untouched.
  const Case cases[] = {
      {{"ed", "-x", file}, tree.Path("bin/ed"), {"ed", "-x", file}},
      {{"ED.EXE", file}, tree.Path("bin/ed"), {"ed", file}},
      {{"Ed.exe", file}, tree.Path("bin/ed"), {"ed", file}},
      // As typed first: a file named with capitals and ".EXE" wins over the folded name.
      {{"Tool.EXE", file}, tree.Path("other/Tool.EXE"), {"Tool.EXE", file}},
      {{"TOOL.EXE", file}, tree.Path("other/tool"), {"tool", file}},
      // A path: as typed, then its last component folded.
      {{tree.Path("bin/sub/run"), file},
       tree.Path("bin/sub/run"),
       {tree.Path("bin/sub/run"), file}},
      {{tree.Path("bin/sub/RUN.EXE"), file},
       tree.Path("bin/sub/run"),
       {tree.Path("bin/sub/run"), file}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argv[0]);
    const StartResolution resolution = Resolve(c.argv);
    ASSERT_TRUE(resolution.plan);
    EXPECT_EQ(resolution.plan->executable, c.executable);
    EXPECT_EQ(resolution.plan->argv, c.planned);
  }
}

TEST_F(StarterTest, NotepadIsTheDesktopsTextEditor) {
  // The space and the quote must reach the plan unchanged, as part of one argument.
  const std::string file = "/data/it's here.txt";
  tree.Dir("data-home");
  tree.Dir("data-home/applications");
  tree.File("data-home/applications/org.example.Edit.desktop", "[Desktop Entry]\n");
  tree.Dir("data2");
  tree.Dir("data2/applications");
  tree.Dir("data2/applications/kde");
  // In a desktop entry's name a dash can stand for a folder, so "kde-kwrite.desktop" is found as
  // "kde/kwrite.desktop".
  tree.File("data2/applications/kde/kwrite.desktop", "[Desktop Entry]\n");
  struct Case {
    const char* name;
    std::vector<std::string> programs;  // on PATH
    std::string entry;
    std::string visual, editor;
    std::vector<std::string> argv;  // planned; empty: no plan
  };
  // The cases follow the order of preference: a real notepad, the desktop's entry, xdg-open, then
  // an editor in a terminal. gtk-launch takes the entry's name, but gio needs its file, so an
  // entry without a file falls through to xdg-open. $VISUAL goes before $EDITOR and is split into
  // words, so "emacs -nw" gives two arguments. Both the editor and a terminal must be on the path,
  // or there is no plan.
  const Case cases[] = {
      {"the desktop entry by gtk-launch",
       {"bin/gtk-launch", "bin/gio", "bin/xdg-open"},
       "org.example.Edit.desktop",
       "",
       "",
       {"gtk-launch", "org.example.Edit.desktop", file}},
      {"the desktop entry by gio",
       {"bin/gio", "bin/xdg-open"},
       "org.example.Edit.desktop",
       "",
       "",
       {"gio", "launch", tree.Path("data-home/applications/org.example.Edit.desktop"), file}},
      {"a vendor's entry in its folder",
       {"bin/gio"},
       "kde-kwrite.desktop",
       "",
       "",
       {"gio", "launch", tree.Path("data2/applications/kde/kwrite.desktop"), file}},
      {"an entry gio cannot find: xdg-open",
       {"bin/gio", "bin/xdg-open"},
       "missing.desktop",
       "",
       "",
       {"xdg-open", file}},
      {"no entry: xdg-open", {"bin/gtk-launch", "bin/xdg-open"}, "", "", "", {"xdg-open", file}},
      {"$VISUAL in a terminal",
       {"bin/x-terminal-emulator", "bin/xterm", "bin/vi", "bin/emacs"},
       "",
       "emacs -nw",
       "vi",
       {"x-terminal-emulator", "-e", "emacs", "-nw", file}},
      {"$EDITOR in xterm", {"bin/xterm", "bin/vi"}, "", "", "vi", {"xterm", "-e", "vi", file}},
      {"an editor that is nowhere", {"bin/xterm"}, "", "", "no-such-editor", {}},
      {"no terminal", {"bin/vi"}, "", "", "vi", {}},
      {"nothing at all", {}, "org.example.Edit.desktop", "", "", {}},
      {"a notepad of one's own", {"other/notepad", "bin/xdg-open"}, "", "", "", {"notepad", file}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::string& program : c.programs) Program(program);
    entry = c.entry;
    environment.visual = c.visual;
    environment.editor = c.editor;
    for (const char* word : {"NOTEPAD.EXE", "notepad.exe", "Notepad"}) {
      SCOPED_TRACE(word);
      const StartResolution resolution = Resolve({word, file});
      if (c.argv.empty()) {
        EXPECT_FALSE(resolution.plan);
        EXPECT_EQ(resolution.code, kStartFileNotFound);
      } else {
        ASSERT_TRUE(resolution.plan);
        EXPECT_EQ(resolution.plan->argv, c.argv);
        // Only the folder is taken from the first program listed: "bin/gio" with a planned
        // "xdg-open" gives "bin/xdg-open". A new case must therefore list first a program from the
        // folder of the one it expects to run.
        EXPECT_EQ(resolution.plan->executable,
                  tree.Path(c.programs[0].substr(0, c.programs[0].find('/')) + "/" + c.argv[0]));
      }
    }
    // A link left behind would change the next case's choice, or make Program throw when that case
    // creates it again.
    for (const std::string& program : c.programs) std::filesystem::remove(tree.Path(program));
  }
}

// The desktop is asked once per run, off the window's thread: while its answer is not in,
// NOTEPAD.EXE takes xdg-open at once instead of waiting; once it is in, every later start
// uses it without asking again.
TEST_F(StarterTest, NotepadNeverWaitsForASlowDesktop) {
  Program("bin/gtk-launch");
  Program("bin/xdg-open");
  const std::string file = tree.Path("notes.txt");
  std::mutex mutex;
  std::condition_variable changed;
  bool released = false, answered = false;
  int asked = 0;
  // This stands in for a slow desktop. It holds its answer until the test releases it, so a Start
  // that waited for it would end up with gtk-launch and fail the first check below.
  PosixProgramStarter starter(environment, [&](const StartEnvironment&) {
    std::unique_lock<std::mutex> lock(mutex);
    ++asked;
    // The wait gives up the mutex, so the test can set the flag meanwhile. The flag is looked at
    // before waiting, so a release that comes first is not missed, and the limit keeps a failure
    // from hanging the run.
    changed.wait_for(lock, std::chrono::seconds(20), [&] { return released; });
    answered = true;
    changed.notify_all();
    return std::string("org.example.Edit.desktop");
  });
  auto received = [&] {
    const auto record = WaitForRecord(tree.Path("record"));
    // Removed after each read, so that the next wait cannot be met by the record of an earlier
    // start.
    std::filesystem::remove(tree.Path("record"));
    return record ? record->argv : std::vector<std::string>{};
  };

  EXPECT_EQ(starter.Start({"NOTEPAD.EXE", file}), kStarted);
  EXPECT_EQ(received(), (std::vector<std::string>{"xdg-open", file}));
  {
    std::unique_lock<std::mutex> lock(mutex);
    released = true;
    changed.notify_all();
    changed.wait_for(lock, std::chrono::seconds(20), [&] { return answered; });
  }
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(starter.Start({"NOTEPAD.EXE", file}), kStarted);
    EXPECT_EQ(received(),
              (std::vector<std::string>{"gtk-launch", "org.example.Edit.desktop", file}));
  }
  // The count is written on the starter's thread, so it is read under the same mutex.
  std::lock_guard<std::mutex> lock(mutex);
  EXPECT_EQ(asked, 1);
}

TEST_F(StarterTest, FailuresGiveTheirStartCodes) {
  tree.File("bin/plain", "#!/bin/sh\n", 0644);
  tree.File("other/plain", "#!/bin/sh\n", 0644);
  tree.File("data.txt", "text\n", 0644);
  struct Case {
    std::string word;
    unsigned code;
  };
  // A missing last component is a missing file; a missing folder, or a file used as a folder, is a
  // missing path. "plain" exists in both folders without execute permission, which counts as an
  // invalid program and not as a missing one.
  const Case cases[] = {
      {"no-such-program", kStartFileNotFound},
      {"NO-SUCH.EXE", kStartFileNotFound},
      {tree.Path("no-such-program"), kStartFileNotFound},
      {tree.Path("missing/program"), kStartPathNotFound},
      {tree.Path("data.txt/program"), kStartPathNotFound},
      {"plain", kStartInvalidProgram},
      {"", kStartGeneralError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    const StartResolution resolution = Resolve({c.word, "/data/file"});
    EXPECT_FALSE(resolution.plan);
    if (!resolution.plan) {
      EXPECT_EQ(resolution.code, c.code);
    }
  }
}

TEST_F(StarterTest, ErrorsMapOntoTheStartCodes) {
  tree.File("plain", "", 0644);
  tree.File("runnable", "", 0755);
  struct Case {
    int error;
    std::string file;
    unsigned code;
  };
  // EACCES alone does not settle the code: for a file without execute permission it means an
  // invalid program, for a folder a general error. That is why the file is passed along with the
  // error.
  const Case cases[] = {
      {ENOMEM, "", kStartOutOfMemory},
      {EAGAIN, "", kStartOutOfMemory},
      {ENOENT, "", kStartFileNotFound},
      {ENOTDIR, "", kStartPathNotFound},
      {ENOEXEC, tree.Path("runnable"), kStartInvalidProgram},
      {EACCES, tree.Path("plain"), kStartInvalidProgram},
      {EACCES, tree.Path(""), kStartGeneralError},  // a folder
      {E2BIG, "", kStartGeneralError},
      {ETXTBSY, tree.Path("runnable"), kStartGeneralError},
      {ELOOP, "", kStartGeneralError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    EXPECT_EQ(StartCodeForError(c.error, c.file), c.code);
  }
}

TEST_F(StarterTest, StartedProgramInheritsNoDescriptorOfOursAndRunsOnItsOwn) {
  Program("bin/rec");
  // Descriptors opened without close-on-exec, as a library might.
  const int plain = ::open("/dev/null", O_RDONLY);
  // These descriptors and the one above stay open until the record is in, so an empty list in it
  // shows that the starter kept them from the program.
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  ::setenv("TROVIX_RECORD_WAIT", tree.Path("go").c_str(), 1);

  PosixProgramStarter starter(environment, {});
  // Start returns while the program is still waiting for the test.
  EXPECT_EQ(starter.Start({"rec", "a b", "$(x)"}), kStarted);
  // This file ends the recorder's wait. Had Start waited for the program to finish, the file would
  // have come too late and the record would say "timeout" instead of "came".
  tree.File("go");
  const auto record = WaitForRecord(tree.Path("record"));
  ::close(plain);
  ::close(pipeFds[0]);
  ::close(pipeFds[1]);
  ASSERT_TRUE(record);
  // The blank and the "$(x)" arrive as given, which shows that no shell reads the arguments.
  EXPECT_EQ(record->argv, (std::vector<std::string>{"rec", "a b", "$(x)"}));
  EXPECT_EQ(record->waited, "came");
  EXPECT_EQ(record->fds, "");
  EXPECT_EQ(record->stdinTarget, "/dev/null");
  EXPECT_EQ(record->session, "own");
  EXPECT_TRUE(testing::NoZombiesSoon());
}

TEST_F(StarterTest, AMissingProgramIsReportedNotStarted) {
  PosixProgramStarter starter(environment, {});
  tree.File("bin/noexec", "", 0644);
  // The literal is split because a hex escape takes in every hex digit after it, and the "E" would
  // become part of "\x7f".
  tree.File("bin/garbage",
            "\x7f"
            "ELG not really\n",
            0755);
  EXPECT_EQ(starter.Start({"no-such-program", "/x"}), kStartFileNotFound);
  EXPECT_EQ(starter.Start({tree.Path("none/x"), "/x"}), kStartPathNotFound);
  EXPECT_EQ(starter.Start({"noexec", "/x"}), kStartInvalidProgram);
  EXPECT_EQ(starter.Start({tree.Path("bin/noexec"), "/x"}), kStartInvalidProgram);
  // Found and executable, but the system cannot run it: the exec's own failure.
  EXPECT_EQ(starter.Start({"garbage", "/x"}), kStartInvalidProgram);
  EXPECT_EQ(starter.Start({tree.Path("bin"), "/x"}), kStartGeneralError);
  // Starts that fail must not leave a child behind either.
  EXPECT_TRUE(testing::NoZombiesSoon());
}

TEST_F(StarterTest, TheDesktopIsAskedWithXdgMime) {
  // An xdg-mime of the test that records what it was asked and answers as told.
  const std::string asked = tree.Path("asked");
  auto fakeMime = [&](const std::string& answer) {
    // The answer is used as printf's format, so a backslash and "n" in a case come out as a line
    // feed. The arguments go to a file, where the test reads the question that was asked.
    tree.File("bin/xdg-mime", "#!/bin/sh\necho \"$*\" > '" + asked + "'\nprintf '" + answer + "'\n",
              0755);
  };
  struct Case {
    std::string output;
    std::string entry;
  };
  // A closing line feed is dropped, and its absence is accepted. An answer with a slash, with a
  // leading dash or without the ".desktop" ending counts as no entry, just like an empty line.
  const Case cases[] = {
      {"org.gnome.TextEditor.desktop\\n", "org.gnome.TextEditor.desktop"},
      {"mousepad.desktop", "mousepad.desktop"},
      {"\\n", ""},
      {"../../etc/evil.desktop\\n", ""},
      {"-x.desktop\\n", ""},
      {"notes.txt\\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    fakeMime(c.output);
    EXPECT_EQ(QueryDefaultTextEditor(environment), c.entry);
    EXPECT_EQ(testing::ReadFile(asked), "query default text/plain\n");
  }
  // With no xdg-mime on the search path the answer is empty, the same as for an answer that is
  // turned down.
  std::filesystem::remove(tree.Path("bin/xdg-mime"));
  EXPECT_EQ(QueryDefaultTextEditor(environment), "");
  EXPECT_TRUE(testing::NoZombiesSoon());
}

}  // namespace
}  // namespace trovix
