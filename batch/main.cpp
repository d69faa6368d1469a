// trovix-search: one search of the file-search engine without a window. Standard output
// gets the list file that Save would write; standard error gets the message boxes and the
// summary.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "actions/ListFile.h"
#include "engine/DriveSelection.h"
#include "engine/PathStore.h"
#include "engine/SearchEngine.h"
#include "platform/Headless.h"
#include "platform/PosixFileSystem.h"

namespace {

using namespace trovix;

constexpr std::string_view kHelp =
    "trovix-search [OPTIONS] [FILESPEC]\n"
    "  FILESPEC               the file-name field (absent or empty: the field is empty, so "
    "\"*.*\")\n"
    "  -t, --text TEXT        the search-text field\n"
    "  -d, --drives LETTERS   select these drives, e.g. c or cd (default: the current drive, "
    "as the form's set-up does)\n"
    "      --all-fixed        select the drives as checking \"All fixed disks\" does\n"
    "      --no-subdirs       SearchSubdirs off\n"
    "      --case             IgnoreCase off\n"
    "      --found-text       DisplayFoundText on\n"
    "      --list-capacity N  ResultList refuses every entry after the N-th (default: no limit "
    "but memory)\n"
    "  -j, --jobs N           threads of a content search, 1 to 16; from 2 on, threads read "
    "ahead of the walk and the list stays exactly the one-thread list (default: the online "
    "cores, at most 16; 1 starts no thread)\n"
    "  -o, --output FILE      write the list file to FILE instead of standard output\n"
    "      --drives-list      print the drives list, one line per drive: its \"[-c-]\" entry, "
    "a tab, its host directory\n"
    "  -h, --help\n";

constexpr int kExitComplete = 0;
constexpr int kExitAborted = 1;
constexpr int kExitUsage = 2;
constexpr int kExitStopped = 3;
constexpr int kExitWriteFailed = 4;

struct Options {
  std::string fileSpec;
  std::string text;
  std::string drives;
  bool drivesGiven = false;
  bool allFixed = false;
  bool noSubdirs = false;
  bool caseSensitive = false;
  bool foundText = false;
  std::size_t listCapacity = static_cast<std::size_t>(-1);
  unsigned jobs = DefaultSearchJobs();
  std::string output;
  bool drivesList = false;
  bool help = false;
};

int Usage(const std::string& what) {
  std::fprintf(stderr, "trovix-search: %s (see --help)\n", what.c_str());
  return kExitUsage;
}

// Parses the command line; answers an error text, empty when it is fine.
std::string Parse(int argc, char** argv, Options& o) {
  bool fileSpecSeen = false;
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    std::string_view inlineValue;
    bool hasInline = false;
    if (!optionsEnded && arg.size() > 2 && arg.substr(0, 2) == "--") {
      const auto eq = arg.find('=');
      if (eq != std::string_view::npos) {
        inlineValue = arg.substr(eq + 1);
        arg = arg.substr(0, eq);
        hasInline = true;
      }
    }
    auto value = [&](std::string& out) -> bool {
      if (hasInline) {
        out.assign(inlineValue);
        return true;
      }
      if (i + 1 >= argc) return false;
      out = argv[++i];
      return true;
    };
    auto flag = [&](bool& out) -> bool {
      out = true;
      return !hasInline;
    };
    if (optionsEnded || arg.empty() || arg[0] != '-' || arg == "-") {
      if (fileSpecSeen) return "more than one FILESPEC: " + std::string(arg);
      o.fileSpec.assign(arg);
      fileSpecSeen = true;
      continue;
    }
    std::string number;
    bool ok = true;
    if (arg == "--") {
      optionsEnded = true;
    } else if (arg == "-t" || arg == "--text") {
      ok = value(o.text);
    } else if (arg == "-d" || arg == "--drives") {
      ok = value(o.drives);
      o.drivesGiven = true;
    } else if (arg == "--all-fixed") {
      ok = flag(o.allFixed);
    } else if (arg == "--no-subdirs") {
      ok = flag(o.noSubdirs);
    } else if (arg == "--case") {
      ok = flag(o.caseSensitive);
    } else if (arg == "--found-text") {
      ok = flag(o.foundText);
    } else if (arg == "--list-capacity") {
      ok = value(number);
      if (ok) {
        char* end = nullptr;
        const unsigned long long n = std::strtoull(number.c_str(), &end, 10);
        if (number.empty() || *end != '\0' || number[0] == '-') {
          return "--list-capacity needs a number, not '" + number + "'";
        }
        o.listCapacity = static_cast<std::size_t>(n);
      }
    } else if (arg == "-j" || arg == "--jobs") {
      ok = value(number);
      if (ok) {
        char* end = nullptr;
        const unsigned long n = std::strtoul(number.c_str(), &end, 10);
        if (number.empty() || *end != '\0' || number[0] == '-' || n < 1 || n > kMaxSearchJobs) {
          return "--jobs needs a number from 1 to 16, not '" + number + "'";
        }
        o.jobs = static_cast<unsigned>(n);
      }
    } else if (arg == "-o" || arg == "--output") {
      ok = value(o.output);
    } else if (arg == "--drives-list") {
      ok = flag(o.drivesList);
    } else if (arg == "-h" || arg == "--help") {
      ok = flag(o.help);
    } else {
      return "unknown option " + std::string(arg);
    }
    if (!ok) {
      return hasInline ? std::string(arg) + " takes no value" : std::string(arg) + " needs a value";
    }
  }
  if (o.drivesGiven && o.allFixed) return "--drives and --all-fixed cannot be combined";
  if (o.drivesGiven && o.drives.empty()) return "--drives needs at least one letter";
  return {};
}

// A message box as one line: line feeds inside the text written as \n.
void PrintBox(const HeadlessWindow::Box& box) {
  std::string line = box.caption + ": ";
  for (char c : box.text) {
    if (c == '\n') {
      line += "\\n";
    } else {
      line += c;
    }
  }
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (const std::string error = Parse(argc, argv, options); !error.empty()) return Usage(error);
  if (options.help) {
    std::fwrite(kHelp.data(), 1, kHelp.size(), stdout);
    return kExitComplete;
  }

  PosixFileSystem fileSystem;
  HeadlessEdit fileSpec;
  HeadlessEdit searchText;
  HeadlessList drives;
  HeadlessResultList resultList(options.listCapacity);
  HeadlessStatusBar statusBar;
  HeadlessWindow window;
  PathStore pathStore;

  FillDrivesList(drives, fileSystem);
  if (options.drivesList) {
    std::string listing;
    for (const Drive& drive : fileSystem.Drives()) {
      listing += DriveEntry(drive.letter);
      listing += '\t';
      listing += drive.directory;
      listing += '\n';
    }
    std::fwrite(listing.data(), 1, listing.size(), stdout);
    return kExitComplete;
  }

  // The form's set-up selects the current drive; -d and --all-fixed change that.
  if (options.drivesGiven) {
    for (char letter : options.drives) {
      const char lower = letter >= 'A' && letter <= 'Z' ? char(letter - 'A' + 'a') : letter;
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

  // The output is opened before the search, so that a search is not run for nothing.
  std::FILE* out = stdout;
  if (!options.output.empty()) {
    out = std::fopen(options.output.c_str(), "wb");
    if (out == nullptr) return Usage("cannot write " + options.output);
  }

  SearchEngine engine(
      {fileSpec, searchText, drives, resultList, statusBar, window, window, fileSystem, pathStore});
  engine.SetJobs(options.jobs);
  if (options.noSubdirs) engine.SearchSubdirs = 0;
  if (options.caseSensitive) engine.IgnoreCase = 0;
  if (options.foundText) engine.DisplayFoundText = 1;
  fileSpec.SetText(options.fileSpec);
  searchText.SetText(options.text);

  window.onMessageBox = PrintBox;
  window.onTimer = [&engine](unsigned id) { engine.EvTimer(id); };
  window.UseRealTimeTimer();
  window.HandleSignal(SIGINT, [&engine] { engine.CmStop(); });

  const SearchOutcome outcome = engine.CmSearch();

  std::string listFile;
  AppendListFile(listFile, engine.LastFileSpec, engine.LastSearchText, resultList);
  const bool written = std::fwrite(listFile.data(), 1, listFile.size(), out) == listFile.size() &&
                       std::fflush(out) == 0 && (out == stdout || std::fclose(out) == 0);

  std::string summary = statusBar.message + '\n';
  std::fwrite(summary.data(), 1, summary.size(), stderr);

  if (!written) {
    std::fprintf(stderr, "trovix-search: the list file could not be written\n");
    return kExitWriteFailed;
  }
  switch (outcome) {
    case SearchOutcome::Stopped:
      return kExitStopped;
    case SearchOutcome::Aborted:
      return kExitAborted;
    default:
      return kExitComplete;
  }
}
