// trovix-search: one search of the file-search engine without a window. Standard output
// gets the list file that Save would write, each entry as it is listed; standard error gets
// the message boxes and the summary.
#include <fcntl.h>
#include <getopt.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "actions/ListFile.h"
#include "batch/ListBlocks.h"
#include "engine/DriveSelection.h"
#include "engine/PathStore.h"
#include "engine/SearchEngine.h"
#include "platform/dos/AsciiCase.h"
#include "platform/headless/Headless.h"
#include "platform/posix/DriveTable.h"
#include "platform/posix/PosixFileSystem.h"
#include "platform/posix/PosixOutputFiles.h"

namespace {

using namespace trovix;

constexpr std::string_view kVersion = "trovix-search 1.1\n";

constexpr std::string_view kHelp =
    "Usage: trovix-search [OPTIONS] [FILESPEC]\n"
    "Searches as the Trovix window does, without a window: the list file (what\n"
    "File > Save writes) goes to standard output while the search runs; messages and\n"
    "the summary go to standard error. Names in parentheses are the window's.\n"
    "\n"
    "  FILESPEC               the files to look for (File name to search for): a\n"
    "                         name with DOS wildcards, with a path or not but no\n"
    "                         drive, at most 79 characters, e.g. '*.TXT' or\n"
    "                         '\\DOCS\\*.*'; absent or empty: \"*.*\"\n"
    "  -t, --text TEXT        list only the files holding a line that matches TEXT\n"
    "                         (Text to search for), at most 49 characters\n"
    "  -d, --drives LETTERS   search these drives, e.g. c or cd (Drives to search);\n"
    "                         default: the drive that holds the working directory\n"
    "      --all-fixed        search drive c and every drive after it (All fixed\n"
    "                         disks)\n"
    "      --no-subdirs       do not search subdirectories (Options > Search\n"
    "                         subdirectories off)\n"
    "      --case             tell capitals from small letters in TEXT\n"
    "                         (Options > Ignore case off)\n"
    "      --found-text       list each matching line above its file\n"
    "                         (Options > Display found text on)\n"
    "      --list-capacity N  list at most N entries, files and lines together, as a\n"
    "                         full Files found list does: the rest are counted but\n"
    "                         not listed, and the Files List Notice says so; N from\n"
    "                         0 to 9223372036854775807 (default: no limit)\n"
    "  -j, --jobs N           search on N threads, 1 to 16; the list is the same for\n"
    "                         every N (default: the online cores, at most 16)\n"
    "  -o, --output FILE      write the list file to FILE instead of standard output\n"
    "      --drives-list      print the drives, one a line: its entry in Drives to\n"
    "                         search, such as [-c-], a tab, and the directory it\n"
    "                         maps to\n"
    "  -h, --help             show this help\n"
    "      --version          show the version\n"
    "\n"
    "Drives map onto directories: TROVIX_DRIVE_C=/home/me makes drive c that\n"
    "directory; without such variables, c is / and d, e, ... are the other mounted\n"
    "file systems.\n"
    "\n"
    "Exit status: 0 search complete, 1 search aborted, 2 usage error before any\n"
    "search (an unknown option, a field too long, a drive that is not there or whose\n"
    "TROVIX_DRIVE_<L> names no directory, an -o FILE that cannot be created), 3\n"
    "search stopped by Ctrl+C, 4 the list file could not be written.\n"
    "\n"
    "Signals: Ctrl+C (SIGINT) or SIGTERM stops the search, and the lines listed and\n"
    "the summary are written whole. After SIGINT the status is 3; after SIGTERM the\n"
    "program then dies of SIGTERM (a shell shows 143). A second SIGINT or SIGTERM\n"
    "ends the program once the pending lines are written, by that signal (130 or\n"
    "143). A reader of standard output that goes away ends it by SIGPIPE (141), or,\n"
    "when SIGPIPE is ignored, with status 4.\n";

constexpr int kExitComplete = 0;
constexpr int kExitAborted = 1;
constexpr int kExitUsage = 2;
constexpr int kExitStopped = 3;
constexpr int kExitWriteFailed = 4;

constexpr std::uint64_t kMaxListCapacity = std::numeric_limits<std::int64_t>::max();

// Values of the options that have no short form.
enum LongOnly : int {
  kOptAllFixed = 256,
  kOptNoSubdirs,
  kOptCase,
  kOptFoundText,
  kOptListCapacity,
  kOptDrivesList,
  kOptVersion,
};

constexpr option kOptions[] = {
    {"text", required_argument, nullptr, 't'},
    {"drives", required_argument, nullptr, 'd'},
    {"all-fixed", no_argument, nullptr, kOptAllFixed},
    {"no-subdirs", no_argument, nullptr, kOptNoSubdirs},
    {"case", no_argument, nullptr, kOptCase},
    {"found-text", no_argument, nullptr, kOptFoundText},
    {"list-capacity", required_argument, nullptr, kOptListCapacity},
    {"jobs", required_argument, nullptr, 'j'},
    {"output", required_argument, nullptr, 'o'},
    {"drives-list", no_argument, nullptr, kOptDrivesList},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, kOptVersion},
    {nullptr, 0, nullptr, 0},
};

struct Options {
  std::string fileSpec;
  std::string text;
  std::string drives;
  bool drivesGiven = false;
  bool allFixed = false;
  bool noSubdirs = false;
  bool caseSensitive = false;
  bool foundText = false;
  std::size_t listCapacity = std::numeric_limits<std::size_t>::max();
  unsigned jobs = DefaultSearchJobs();
  std::string output;
  bool drivesList = false;
  bool help = false;
  bool version = false;
};

// Standard error, for the messages and the summary. Whatever the list has pending goes out
// first, so that the two streams keep their order when they reach the same place.
class Messages {
 public:
  explicit Messages(std::unique_ptr<OutputFile> file) : file_(std::move(file)) {}
  void BeforeEach(std::function<void()> flush) { flush_ = std::move(flush); }
  void Write(std::string_view text) {
    if (flush_) flush_();
    if (file_) file_->Write(text);
  }

 private:
  std::unique_ptr<OutputFile> file_;
  std::function<void()> flush_;
};

Messages& StandardError() {
  static Messages messages(PosixOutputFiles::Adopt(STDERR_FILENO));
  return messages;
}

int Usage(const std::string& what) {
  StandardError().Write("trovix-search: " + what + " (see --help)\n");
  return kExitUsage;
}

// The option's name as typed in its long form, for messages.
std::string OptionName(int value) {
  for (const option& o : kOptions) {
    if (o.name != nullptr && o.val == value) return std::string("--") + o.name;
  }
  return std::string("-") + char(value);
}

// A decimal number from 0 to 2^63 - 1: digits only, no sign, no blanks.
std::optional<std::uint64_t> ParseCount(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = std::uint64_t(c - '0');
    if (n > (kMaxListCapacity - digit) / 10) return std::nullopt;
    n = n * 10 + digit;
  }
  return n;
}

// Parses the command line; answers an error text, empty when it is fine.
std::string Parse(int argc, char** argv, Options& o) {
  opterr = 0;  // the messages are ours, one line each
  int c;
  while ((c = getopt_long(argc, argv, ":t:d:j:o:h", kOptions, nullptr)) != -1) {
    switch (c) {
      case 't':
        o.text = optarg;
        break;
      case 'd':
        o.drives = optarg;
        o.drivesGiven = true;
        break;
      case kOptAllFixed:
        o.allFixed = true;
        break;
      case kOptNoSubdirs:
        o.noSubdirs = true;
        break;
      case kOptCase:
        o.caseSensitive = true;
        break;
      case kOptFoundText:
        o.foundText = true;
        break;
      case kOptListCapacity: {
        const auto n = ParseCount(optarg);
        if (!n) {
          return "--list-capacity takes a number from 0 to 9223372036854775807, not '" +
                 std::string(optarg) + "'";
        }
        o.listCapacity = std::size_t(*n);
        break;
      }
      case 'j': {
        const auto n = ParseCount(optarg);
        if (!n || *n < 1 || *n > kMaxSearchJobs) {
          return "--jobs takes a number from 1 to 16, not '" + std::string(optarg) + "'";
        }
        o.jobs = unsigned(*n);
        break;
      }
      case 'o':
        // An empty name names no file; standard output is had by leaving -o out.
        if (*optarg == '\0') return "--output needs a file name";
        o.output = optarg;
        break;
      case kOptDrivesList:
        o.drivesList = true;
        break;
      case 'h':
        o.help = true;
        break;
      case kOptVersion:
        o.version = true;
        break;
      case ':':
        return OptionName(optopt) + " needs a value";
      default:  // '?'
        if (optopt >= kOptAllFixed) return OptionName(optopt) + " takes no value";
        if (optopt != 0) return std::string("unknown option -") + char(optopt);
        return "unknown option " + std::string(argv[optind - 1]);
    }
  }
  if (argc - optind > 1) return "more than one FILESPEC: " + std::string(argv[optind + 1]);
  if (optind < argc) o.fileSpec = argv[optind];
  if (o.drivesGiven && o.allFixed) return "--drives and --all-fixed cannot be combined";
  if (o.drivesGiven && o.drives.empty()) return "--drives needs at least one letter";
  // The form's fields hold no more; the engine would cut the rest and search for less.
  if (o.fileSpec.size() > kFileSpecBufferSize - 1) {
    return "FILESPEC is longer than " + std::to_string(kFileSpecBufferSize - 1) + " characters";
  }
  if (o.text.size() > kSearchTextBufferSize - 1) {
    return "the search text is longer than " + std::to_string(kSearchTextBufferSize - 1) +
           " characters";
  }
  return {};
}

// A descriptor among 0, 1 and 2 that is closed at start would be taken by the next file
// opened, -o FILE say, and the messages meant for standard error would go into it.
void OpenClosedStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      const int opened = ::open("/dev/null", O_RDWR);
      if (opened >= 0 && opened != fd) ::close(opened);  // cannot happen: the lowest is free
    }
  }
}

// A control byte (below 0x20 but the tab, and 0x7F) written to a terminal can move the
// cursor, set the window's title or forge a line; in the output it shows as "?".
bool IsShownAsMark(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return (byte < 0x20 && c != '\t') || byte == 0x7F;
}

// Whether `text` holds a byte shown as "?": every entry is looked at, so eight bytes at a
// time. In each step every byte is judged on its own, with no carry into the next: a zero
// byte is found as the one whose seven low bits plus 0x7F and own high bit leave the high bit
// clear, a tab is raised to 0x29 first, and a byte below 0x20 is the one whose seven low bits
// plus 0x60 and own high bit leave the high bit clear.
bool HoldsMark(std::string_view text) {
  constexpr std::uint64_t kOnes = 0x0101010101010101;
  constexpr std::uint64_t kLow = 0x7F * kOnes;
  constexpr std::uint64_t kHigh = 0x80 * kOnes;
  const auto zeroBytes = [](std::uint64_t v) { return ~(((v & kLow) + kLow) | v | kLow); };
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t x = 0;
    std::memcpy(&x, text.data() + i, 8);
    const std::uint64_t raised = x | (zeroBytes(x ^ (0x09 * kOnes)) >> 2);
    const std::uint64_t below = ~(((raised & kLow) + 0x60 * kOnes) | raised) & kHigh;
    if ((below | zeroBytes(x ^ kLow)) != 0) return true;
  }
  return std::any_of(text.begin() + std::ptrdiff_t(i), text.end(), IsShownAsMark);
}

// `text` with every control byte shown as "?", in `out` when it holds one.
std::string_view Shown(std::string_view text, std::string& out) {
  if (!HoldsMark(text)) return text;
  out.assign(text);
  for (char& c : out) {
    if (IsShownAsMark(c)) c = '?';
  }
  return out;
}

// A message box as one line: line feeds inside the text written as \n, other control bytes
// as "?", so that a file name reaches no terminal as a command.
void PrintBox(const HeadlessWindow::Box& box) {
  std::string line = box.caption + ": ";
  for (char c : box.text) {
    if (c == '\n') {
      line += "\\n";
    } else {
      line += IsShownAsMark(c) ? '?' : c;
    }
  }
  line += '\n';
  StandardError().Write(line);
}

// Writes `text` to standard output and closes it, so that an error the system reports late
// is known too.
bool WriteStandardOutput(std::string_view text) {
  const std::unique_ptr<OutputFile> out = PosixOutputFiles::Adopt(STDOUT_FILENO);
  const bool written = out->Write(text);
  return out->Close() && written;
}

// The list file on its way out, for the handler of the signal that ends the program, and
// its descriptor.
ListBlocks* gList = nullptr;
int gListDescriptor = STDOUT_FILENO;
// The handler the window installed for Ctrl+C, which stops the search at the next pump.
void (*gWindowInterrupt)(int) = nullptr;
std::atomic<int> gStopSignals{0};
// The signal that stopped the search, 0 while none has.
std::atomic<int> gStoppedBy{0};
// The signal the program ends by, once the list's pending block is written.
volatile std::sig_atomic_t gEndSignal = SIGINT;
// The stopping signals this program handles: those not ignored at start.
bool gHandlesInterrupt = false;
bool gHandlesTerminate = false;

// The list and the standard streams, closed as the program ends by a signal.
void CloseStreams() {
  ::close(gListDescriptor);
  ::close(STDOUT_FILENO);
  ::close(STDERR_FILENO);
}

// Dies of `signalNumber`, as the program would without a handler, so that whoever started it
// sees what ended it. Its streams are closed first: a thread held in a request its drive does
// not answer keeps the killed program from going until the request returns, and whoever reads
// the list or the messages need not wait for that.
[[noreturn]] void DieOf(int signalNumber) {
  CloseStreams();
  ::signal(signalNumber, SIG_DFL);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signalNumber);
  ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  ::raise(signalNumber);
  ::_exit(128 + signalNumber);  // reached only when the signal cannot be had
}

// The end a second stopping signal brings, once the list's pending block is written. The
// streams are closed before the call, not only in it: the signal may come on a thread still
// being started, and a build with the address sanitizer, which has not set that thread up
// yet, writes a warning on the standard error at a call that never returns, where a full
// pipe nobody reads would hold the end for good.
void EndBySignal() {
  CloseStreams();
  DieOf(gEndSignal);
}

// Ctrl+C (SIGINT) or SIGTERM: the first of them stops the search, a second ends the program.
// A third ends it at once, even while the second waits for the pending block to be written.
void OnStopSignal(int signalNumber) {
  const int savedErrno = errno;
  if (gStopSignals.fetch_add(1) == 0) {
    gStoppedBy.store(signalNumber);
    gWindowInterrupt(signalNumber);
  } else {
    gEndSignal = signalNumber;
    sigset_t stopping;
    sigemptyset(&stopping);
    if (gHandlesInterrupt) {
      ::signal(SIGINT, SIG_DFL);
      sigaddset(&stopping, SIGINT);
    }
    if (gHandlesTerminate) {
      ::signal(SIGTERM, SIG_DFL);
      sigaddset(&stopping, SIGTERM);
    }
    ::pthread_sigmask(SIG_UNBLOCK, &stopping, nullptr);
    gList->EndFromSignal();
  }
  errno = savedErrno;
}

// Whether `signalNumber` was ignored when the program started, as in a background job.
bool IgnoredAtStart(int signalNumber) {
  struct sigaction action {};
  return ::sigaction(signalNumber, nullptr, &action) == 0 && action.sa_handler == SIG_IGN;
}

// Whether the search's thread sleeps where no signal wakes it: in a request of a drive (a
// FUSE or network file system) that has not answered. Anywhere else it takes a signal itself,
// as soon as it runs, even out of a blocked write.
bool SearchThreadHeldInRequest() {
  const std::string path = "/proc/self/task/" + std::to_string(::getpid()) + "/stat";
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char text[512];
  const ssize_t got = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  if (got <= 0) return false;
  text[got] = '\0';
  // "pid (name) S ...": the state follows the name's closing parenthesis.
  const char* close = std::strrchr(text, ')');
  return close != nullptr && close[1] == ' ' && close[2] == 'D';
}

// The search's thread may be held in a request its drive does not answer, where no handler of
// its runs: a stopping signal sent to the program then waits for it, and a second one only
// joins the first. A thread of its own, with both signals blocked, looks every 25 ms and takes
// a signal it finds waiting two looks in a row while the search's thread is so held, as the
// handler would. Anywhere else the search's thread takes it itself: the handler's work (the
// pending block written) must never run beside a write of that thread's.
void WatchForStopSignals() {
  try {
    std::thread([] {
      sigset_t stopping;
      sigemptyset(&stopping);
      if (gHandlesInterrupt) sigaddset(&stopping, SIGINT);
      if (gHandlesTerminate) sigaddset(&stopping, SIGTERM);
      ::pthread_sigmask(SIG_BLOCK, &stopping, nullptr);
      const timespec period{0, 25'000'000};
      const timespec now{0, 0};
      bool waitedBefore[2] = {false, false};
      for (;;) {
        ::nanosleep(&period, nullptr);
        sigset_t pending;
        if (::sigpending(&pending) != 0) continue;
        const int signals[2] = {SIGINT, SIGTERM};
        for (int i = 0; i < 2; ++i) {
          const int signalNumber = signals[i];
          const bool waiting = sigismember(&stopping, signalNumber) &&
                               sigismember(&pending, signalNumber) && SearchThreadHeldInRequest();
          if (waiting && waitedBefore[i]) {
            sigset_t only;
            sigemptyset(&only);
            sigaddset(&only, signalNumber);
            if (::sigtimedwait(&only, nullptr, &now) == signalNumber) OnStopSignal(signalNumber);
            waitedBefore[i] = false;
          } else {
            waitedBefore[i] = waiting;
          }
        }
      }
    }).detach();
  } catch (const std::system_error&) {
    // No thread: a signal waits for the search's thread, as it always did.
  }
}

// The end of a search that left read-ahead workers behind in requests that did not return:
// everything is written, the streams are closed and the program ends without freeing what
// those workers may still touch. The system lets the program go once the requests return.
[[noreturn]] void EndLeavingWorkers(int status) {
  ::close(STDOUT_FILENO);
  ::close(STDERR_FILENO);
  ::_exit(status);
}

}  // namespace

int main(int argc, char** argv) {
  OpenClosedStandardDescriptors();

  Options options;
  if (const std::string error = Parse(argc, argv, options); !error.empty()) return Usage(error);
  if (options.help || options.version) {
    return WriteStandardOutput(options.help ? kHelp : kVersion) ? kExitComplete : kExitWriteFailed;
  }

  const std::vector<MappedDrive> driveTable = SystemDriveTable();
  PosixFileSystem fileSystem(driveTable);
  HeadlessEdit fileSpec;
  HeadlessEdit searchText;
  HeadlessList drives;
  HeadlessStatusBar statusBar;
  HeadlessWindow window;
  // No action ever reads a path back here, so only their count is kept.
  PathStore pathStore(PathStore::Keeping::CountOnly);

  FillDrivesList(drives, fileSystem);
  if (options.drivesList) {
    std::string listing;
    for (const Drive& drive : fileSystem.Drives()) {
      listing += DriveEntry(drive.letter);
      listing += '\t';
      listing += drive.directory;
      listing += '\n';
    }
    return WriteStandardOutput(listing) ? kExitComplete : kExitWriteFailed;
  }

  // The form's set-up selects the current drive; -d and --all-fixed change that.
  if (options.drivesGiven) {
    for (char letter : options.drives) {
      const char lower = LowerAscii(letter);
      int found = -1;
      for (int i = 0; i < drives.Count() && found < 0; ++i) {
        if (drives.GetString(i) == DriveEntry(lower)) found = i;
      }
      if (found < 0) return Usage(std::string("'") + letter + "' is not a drive");
      drives.SetSel(found, true);
    }
  } else if (options.allFixed) {
    ApplyAllFixed(drives, fileSystem, true);
  } else {
    SelectCurrentDrive(drives, fileSystem);
  }
  // A selected drive whose variable names no directory is a mistake to say, not an empty
  // drive to search.
  for (int index : drives.GetSelIndexes(kMaxSearchDrives)) {
    const std::string entry = drives.GetString(index);
    for (const MappedDrive& drive : driveTable) {
      if (entry.size() < 3 || drive.letter != entry[2]) continue;
      if (const auto problem = DriveDirectoryProblem(drive)) {
        StandardError().Write("trovix-search: " + *problem + "\n");
        return kExitUsage;
      }
    }
  }

  // The output is opened before the search, so that a search is not run for nothing. A
  // FIFO is waited for, as a redirection would wait for its reader.
  int out = STDOUT_FILENO;
  if (!options.output.empty()) {
    out = ::open(options.output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (out < 0) return Usage("cannot write " + options.output);
  }
  const std::unique_ptr<OutputFile> listFile = PosixOutputFiles::Adopt(out);
  // A list written to a file may be written into the very tree searched: each write changes
  // that file, and only it, so the search must never take what it read of it before as
  // still true. A pipe or a terminal changes no file.
  struct stat outStat {};
  const bool intoAFile = ::fstat(out, &outStat) == 0 && S_ISREG(outStat.st_mode);
  // Entries leave in blocks: one write serves many of them. What is pending goes out at
  // every pump that dispatches (a timer tick, Ctrl+C), before every message, at the end,
  // and from the handler of a second Ctrl+C, so that whatever ends the program, a stuck
  // directory read say, what was listed is written. Its 64 KiB lie outside the stack.
  static ListBlocks list(*listFile, EndBySignal);
  SearchEngine* searching = nullptr;
  // Searching on with nowhere to write the list would only waste the time.
  auto flush = [&] {
    if (!list.Flush() && searching != nullptr) searching->CmStop();
  };
  StandardError().BeforeEach(flush);
  std::string line;
  std::string shown;
  WriteThroughResultList resultList(
      [&](std::string_view entry) {
        if (!list.Add(Shown(entry, shown), kListFileLineEnd) && searching != nullptr) {
          searching->CmStop();
        }
      },
      options.listCapacity);

  SearchEngine engine(
      {fileSpec, searchText, drives, resultList, statusBar, window, window, fileSystem, pathStore});
  searching = &engine;
  if (intoAFile)
    engine.SetWrittenFile(std::uint64_t(outStat.st_dev), std::uint64_t(outStat.st_ino));
  engine.SetJobs(options.jobs);
  if (options.noSubdirs) engine.SearchSubdirs = 0;
  if (options.caseSensitive) engine.IgnoreCase = 0;
  if (options.foundText) engine.DisplayFoundText = 1;
  fileSpec.SetText(options.fileSpec);
  searchText.SetText(options.text);

  window.recordBoxes = false;
  window.onMessageBox = PrintBox;
  window.onTimer = [&](unsigned id) {
    flush();
    engine.EvTimer(id);
  };
  window.UseRealTimeTimer();
  // Ctrl+C or SIGTERM stops the search; a second one ends the program. One ignored at start,
  // as in a background job, stays ignored.
  gHandlesInterrupt = !IgnoredAtStart(SIGINT);
  gHandlesTerminate = !IgnoredAtStart(SIGTERM);
  if (gHandlesInterrupt || gHandlesTerminate) {
    const int first = gHandlesInterrupt ? SIGINT : SIGTERM;
    window.HandleSignal(first, [&] {
      flush();
      engine.CmStop();
    });
    // The window's handler stands for the first signal; a second is this program's, which
    // writes the pending block before the end.
    struct sigaction windows {};
    if (::sigaction(first, nullptr, &windows) == 0 && windows.sa_handler != SIG_DFL &&
        windows.sa_handler != SIG_IGN) {
      gWindowInterrupt = windows.sa_handler;
      gList = &list;
      gListDescriptor = out;
      struct sigaction ours {};
      ours.sa_handler = OnStopSignal;
      ours.sa_flags = SA_RESTART;
      // Neither runs inside the other, so that the first to come is the first handled.
      sigemptyset(&ours.sa_mask);
      sigaddset(&ours.sa_mask, SIGINT);
      sigaddset(&ours.sa_mask, SIGTERM);
      if (gHandlesInterrupt) ::sigaction(SIGINT, &ours, nullptr);
      if (gHandlesTerminate) ::sigaction(SIGTERM, &ours, nullptr);
    }
  }

  if (gList != nullptr) WatchForStopSignals();

  // The header names what the search records of its fields, as Save writes it: the
  // file-name field, "*.*" when it is empty, and the search text, as the search reads them.
  if (fileSpec.LineLength() == 0) fileSpec.SetText("*.*");
  std::string shownText;
  line.clear();
  AppendListFileHeader(line, Shown(fileSpec.GetLine(kFileSpecBufferSize), shown),
                       Shown(searchText.GetLine(kSearchTextBufferSize), shownText));
  // The header is out before the search starts.
  const bool searched = list.Add(line) && list.Flush();
  const SearchOutcome outcome = searched ? engine.CmSearch() : SearchOutcome::Aborted;

  StandardError().BeforeEach(nullptr);
  bool written = list.Flush();
  if (!listFile->Close()) written = false;
  if (searched) StandardError().Write(statusBar.message + '\n');
  if (!written) StandardError().Write("trovix-search: the list file could not be written\n");
  // A search stopped by SIGTERM ends the program by it, as it would have without a handler,
  // once what was listed and the summary are out.
  if (gStoppedBy.load() == SIGTERM) DieOf(SIGTERM);
  const int status = !written                            ? kExitWriteFailed
                     : outcome == SearchOutcome::Stopped ? kExitStopped
                     : outcome == SearchOutcome::Aborted ? kExitAborted
                                                         : kExitComplete;
  if (!SearchEngine::ThreadsLeftBehindEnded(std::chrono::milliseconds(0))) {
    EndLeavingWorkers(status);
  }
  return status;
}
