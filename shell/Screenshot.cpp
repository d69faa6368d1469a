// trovix-screenshot: draws the window as software centres show it, after a search with found
// text on a small drive of its own, into a PNG file. The build runs it offscreen.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "resources/Resources.h"
#include "shell/TVixApp.h"

extern char** environ;

namespace {

struct File {
  const char* path;
  const char* text;
};

// A few notes and letters, the same every build: names, contents and times.
constexpr File kFiles[] = {
    {"README.TXT", "Shared folder of the office.\nAsk Anna before moving anything.\n"},
    {"letters/OFFER.TXT",
     "Dear Mr Moreau,\nplease find our offer attached.\nThe budget covers the whole year.\n"},
    {"letters/THANKS.TXT", "Thank you for your visit.\n"},
    {"notes/MEETING.TXT",
     "Agenda\n1. Budget for 2027\n2. New printer\nBudget review moved to Friday.\n"},
    {"notes/PHONE.TXT", "Moreau 555 0142\nAnna 555 0199\n"},
    {"notes/old/1998.TXT", "Budget 1998: closed.\n"},
};
// 24 December 2026, 09:30:00 UTC, then a few hours apart.
constexpr std::time_t kFirstTime = 1798104600;

bool MakeDrive(const std::filesystem::path& root) {
  std::time_t time = kFirstTime;
  for (const File& f : kFiles) {
    const std::filesystem::path path = root / f.path;
    std::error_code error;
    std::filesystem::create_directories(path.parent_path(), error);
    std::ofstream(path, std::ios::binary) << f.text;
    const timespec times[2] = {{time, 0}, {time, 0}};
    if (error || utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) return false;
    time += 3 * 3600 + 17 * 60;
  }
  return true;
}

// The fixture drive is the only drive, whatever drives the build's environment names.
void OnlyDrive(const std::string& root) {
  std::vector<std::string> names;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    if (entry.rfind("TROVIX_DRIVE_", 0) == 0) names.push_back(entry.substr(0, entry.find('=')));
  }
  for (const std::string& name : names) unsetenv(name.c_str());
  setenv("TROVIX_DRIVE_C", root.c_str(), 1);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: trovix-screenshot FILE.png\n", stderr);
    return 2;
  }
  const std::string output = std::filesystem::absolute(argv[1]).string();
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // Twice the pixels, sharp on the high-resolution screens software centres run on.
  setenv("QT_SCALE_FACTOR", "2", 1);
  setenv("TZ", "UTC", 1);
  tzset();
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp");
  pattern += "/trovix-screenshot-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    std::perror("trovix-screenshot: a folder for the drive");
    return 1;
  }
  // The drive, and the runtime folder Qt asks for, both removed at the end.
  const std::string base = pattern;
  const std::string root = base + "/drive";
  const std::string runtime = base + "/run";
  std::error_code ignored;
  if (mkdir(runtime.c_str(), 0700) != 0 || !MakeDrive(root) || chdir(root.c_str()) != 0) {
    std::perror("trovix-screenshot: the drive");
    std::filesystem::remove_all(base, ignored);
    return 1;
  }
  setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  OnlyDrive(root);

  int status = 0;
  {
    trovix::shell::TVixApp app(argc, argv);
    // The caret drawn steadily, so that every build draws the same picture.
    QApplication::setCursorFlashTime(0);
    app.InitMainWindow();
    trovix::shell::TVixDecFrame& frame = *app.frame();
    frame.show();
    QApplication::processEvents();
    frame.findChild<QLineEdit*>("fileSpec")->setText("*.TXT");
    frame.findChild<QLineEdit*>("searchText")->setText("budget");
    // Options > Display found text, available once the enablers have run, as they do when
    // the program first goes idle.
    frame.UpdateCommands();
    frame.action(trovix::res::CM_FOUNDTEXT)->trigger();
    // The search runs inside the click.
    frame.findChild<QPushButton*>("search")->click();
    QApplication::processEvents();
    if (!frame.grab().save(QString::fromStdString(output), "PNG")) {
      std::fprintf(stderr, "trovix-screenshot: cannot write %s\n", output.c_str());
      status = 1;
    }
  }
  if (chdir("/") != 0) status = 1;
  std::filesystem::remove_all(base, ignored);
  return status;
}
