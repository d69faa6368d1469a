// trovix: the window. --help and --version are answered without a display; with no display
// to open the window on, or one that cannot be opened, one line says how to get one. Any
// other argument is ignored.
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QString>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "shell/TVixApp.h"

namespace {

constexpr const char* kVersion = "trovix 1.1\n";

// The one line said when there is no display to open the window on, `why` in brackets.
void SayNoDisplay(const std::string& why) {
  const std::string line = "trovix: no display (" + why +
                           "): run it from a desktop, over ssh -X, or under a virtual X "
                           "server with xvfb-run -a trovix\n";
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
}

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

// Where the window was to open, as "DISPLAY=:1234, -platform xcb": the display variables
// that are set and Qt's -platform and -display arguments, their control characters shown
// as "?" so that the message stays one line.
std::string DisplaysNamed(int argc, char** argv) {
  std::vector<std::pair<std::string, const char*>> named;
  for (const char* variable : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
    if (IsSet(variable)) named.emplace_back(std::string(variable) + "=", std::getenv(variable));
  }
  for (int i = 1; i + 1 < argc; ++i) {
    const char* name = argv[i];
    if (std::strncmp(name, "--", 2) == 0) ++name;
    if (std::strcmp(name, "-platform") == 0 || std::strcmp(name, "-display") == 0) {
      named.emplace_back(std::string(name) + " ", argv[i + 1]);
    }
  }
  std::string text;
  for (const auto& [what, value] : named) {
    if (!text.empty()) text += ", ";
    text += what;
    for (const char* c = value; *c != '\0'; ++c) {
      text += (unsigned char)*c < 0x20 || *c == 0x7F ? '?' : *c;
    }
  }
  return text;
}

// While the application object connects to the display: Qt's messages are held back, so
// that a display that cannot be opened ends the program with one line of ours and exit
// status 1 (Qt would say five and abort); once connected, what was held goes out as Qt
// would have written it.
class DisplayConnection {
 public:
  // `named` says where the window was to open.
  explicit DisplayConnection(std::string named) {
    named_ = std::move(named);
    held_ = &messages_;
    previous_ = qInstallMessageHandler(Hold);
  }
  DisplayConnection(const DisplayConnection&) = delete;
  DisplayConnection& operator=(const DisplayConnection&) = delete;
  ~DisplayConnection() {
    qInstallMessageHandler(previous_);
    {
      const std::lock_guard lock(mutex_);
      held_ = nullptr;
    }
    for (const Message& m : messages_) {
      const QMessageLogContext context(nullptr, 0, nullptr, m.category.c_str());
      if (previous_ != nullptr) {
        previous_(m.type, context, m.text);
      } else {
        // Qt's own handler, which writes to standard error (or the journal) as usual.
        qt_message_output(m.type, context, m.text);
      }
    }
  }

 private:
  struct Message {
    QtMsgType type;
    std::string category;
    QString text;
  };

  static void Hold(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (type == QtFatalMsg) {
      // The only fatal message while connecting: no platform could be started. What Qt
      // held back would only say the same at more length.
      SayNoDisplay(named_ + " cannot be opened");
      std::_Exit(1);
    }
    // Qt's threads may write too.
    const std::lock_guard lock(mutex_);
    if (held_ != nullptr) {
      held_->push_back({type, context.category ? context.category : "", text});
    }
  }

  static inline std::string named_;
  static inline std::mutex mutex_;
  static inline std::vector<Message>* held_ = nullptr;
  QtMessageHandler previous_ = nullptr;
  std::vector<Message> messages_;
};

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
    SayNoDisplay("neither DISPLAY nor WAYLAND_DISPLAY is set");
    return 1;
  }
  std::optional<trovix::shell::TVixApp> app;
  {
    const DisplayConnection connecting(DisplaysNamed(argc, argv));
    app.emplace(argc, argv);
  }
  return app->Run();
}
