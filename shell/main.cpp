// trovix: the window. --help and --version are answered without a display; with no display
// to open the window on, one line says how to get one. Any other argument is ignored.
#include <QCommandLineParser>
#include <QCoreApplication>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "shell/TVixApp.h"

namespace {

constexpr const char* kVersion = "trovix 1.1\n";

constexpr const char* kNoDisplay =
    "trovix: no display (neither DISPLAY nor WAYLAND_DISPLAY is set): run it from a desktop, "
    "over ssh -X, or under a virtual X server with xvfb-run -a trovix\n";

bool IsSet(const char* variable) {
  const char* value = std::getenv(variable);
  return value != nullptr && *value != '\0';
}

// Whether Qt has somewhere to open the window: an X or Wayland display, or a platform
// named by QT_QPA_PLATFORM or by Qt's own -platform and -display arguments (also with two
// dashes, as Qt takes them).
bool HasDisplay(int argc, char** argv) {
  if (IsSet("DISPLAY") || IsSet("WAYLAND_DISPLAY") || IsSet("QT_QPA_PLATFORM")) return true;
  for (int i = 1; i + 1 < argc; ++i) {
    const char* name = argv[i];
    if (std::strncmp(name, "--", 2) == 0) ++name;
    if (std::strcmp(name, "-platform") == 0 || std::strcmp(name, "-display") == 0) return true;
  }
  return false;
}

// Answers --help or --version on standard output: 0 when one of them was given, -1 when
// the window is to open. Parsed before any window-system connection, so both work anywhere.
int AnswerInformationOptions(int argc, char** argv) {
  // "trovix" in the usage line, whatever path the program was started by.
  std::vector<char*> args(argv, argv + argc);
  char name[] = "trovix";
  if (args.empty()) args.push_back(name);
  args[0] = name;
  int count = int(args.size());
  const QCoreApplication probe(count, args.data());

  QCommandLineParser parser;
  parser.setApplicationDescription(
      "Trovix, a desktop file-search utility: finds files by name (with DOS wildcards) and by\n"
      "the text they hold, on drives that map onto host directories (TROVIX_DRIVE_C=/dir and\n"
      "so on, otherwise the mounted file systems). It needs a display; trovix-search runs the\n"
      "same search without one. Other arguments are ignored.");
  // "-stylesheet" is one unknown word, not -s -t -y ... -h.
  parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
  const QCommandLineOption help({"h", "help"}, "Show this help and exit.");
  const QCommandLineOption version({"v", "version"}, "Show the version and exit.");
  parser.addOption(help);
  parser.addOption(version);
  // Unknown options and stray words are no error: the window ignores its arguments.
  parser.parse(QCoreApplication::arguments());
  if (parser.isSet(help)) {
    std::fputs(parser.helpText().toLocal8Bit().constData(), stdout);
    return 0;
  }
  if (parser.isSet(version)) {
    std::fputs(kVersion, stdout);
    return 0;
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (const int answered = AnswerInformationOptions(argc, argv); answered >= 0) {
    return std::fflush(stdout) == 0 ? answered : 1;
  }
  if (!HasDisplay(argc, argv)) {
    std::fputs(kNoDisplay, stderr);
    return 1;
  }
  trovix::shell::TVixApp app(argc, argv);
  return app.Run();
}
