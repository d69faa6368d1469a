// trovix-search end to end: the list file on standard output, messages and the summary on
// standard error, the exit status, and trees that would trip a careless walker.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <string>
#include <tuple>
#include <vector>

namespace {

struct Result {
  int status = -1;
  std::string out;
  std::string err;
};

// How the program is started.
struct Launch {
  uid_t asUser = 0;         // run as this user when not 0
  std::vector<int> closed;  // descriptors closed when the program starts
  bool ignoreInterrupt = false;
  bool ignoreBrokenPipe = false;
  std::string stdoutFile;  // standard output on this file instead of a pipe
  int outPipeSize = 0;     // capacity of the standard output pipe, when not 0
  int errPipeSize = 0;     // and of the standard error pipe
};

Launch AsUser(uid_t user) {
  Launch launch;
  launch.asUser = user;
  return launch;
}

Launch Closed(std::vector<int> descriptors) {
  Launch launch;
  launch.closed = std::move(descriptors);
  return launch;
}

// Standard output (or, with `err`, standard error) into a pipe of one page that nobody reads
// until Collect: a program that writes as it goes is held in mid-search.
Launch SmallPipe(bool err = false) {
  Launch launch;
  (err ? launch.errPipeSize : launch.outPipeSize) = 4096;
  return launch;
}

struct Child {
  pid_t pid = -1;
  int out = -1;
  int err = -1;
};

// trovix-search as another user can run it: the build tree may lie below a directory only
// its owner may enter, so a copy is made once in a directory open to everyone.
const std::string& BinaryForAnyUser() {
  static const std::string path = [] {
    char dir[] = "/tmp/trovix-bin-XXXXXX";
    if (mkdtemp(dir) == nullptr || chmod(dir, 0755) != 0) return std::string(TROVIX_SEARCH_BINARY);
    const std::string copy = std::string(dir) + "/trovix-search";
    std::ifstream in(TROVIX_SEARCH_BINARY, std::ios::binary);
    std::ofstream out(copy, std::ios::binary);
    out << in.rdbuf();
    out.close();
    if (!out || chmod(copy.c_str(), 0755) != 0) return std::string(TROVIX_SEARCH_BINARY);
    return copy;
  }();
  return path;
}

// Starts trovix-search with `args` and the drive variables in `env`.
Child Spawn(const std::vector<std::string>& args, const std::vector<std::string>& env,
            const Launch& launch = {}) {
  int outPipe[2], errPipe[2];
  EXPECT_EQ(pipe(outPipe), 0);
  EXPECT_EQ(pipe(errPipe), 0);
  if (launch.outPipeSize != 0) fcntl(outPipe[1], F_SETPIPE_SZ, launch.outPipeSize);
  if (launch.errPipeSize != 0) fcntl(errPipe[1], F_SETPIPE_SZ, launch.errPipeSize);
  const char* binary = launch.asUser != 0 ? BinaryForAnyUser().c_str() : TROVIX_SEARCH_BINARY;
  const pid_t pid = fork();
  if (pid == 0) {
    if (launch.stdoutFile.empty()) {
      dup2(outPipe[1], 1);
    } else {
      const int fd = open(launch.stdoutFile.c_str(), O_WRONLY);
      if (fd < 0 || dup2(fd, 1) < 0) _exit(122);
    }
    dup2(errPipe[1], 2);
    for (int fd : {outPipe[0], outPipe[1], errPipe[0], errPipe[1]}) close(fd);
    for (int fd : launch.closed) close(fd);
    if (launch.ignoreInterrupt) signal(SIGINT, SIG_IGN);
    if (launch.ignoreBrokenPipe) signal(SIGPIPE, SIG_IGN);
    if (launch.asUser != 0 && (setgid(launch.asUser) != 0 || setuid(launch.asUser) != 0)) {
      _exit(120);
    }
    std::vector<std::string> environment = env;
    environment.push_back("TZ=UTC");
    environment.push_back("PATH=/usr/bin:/bin");
    std::vector<char*> argv{const_cast<char*>(binary)};
    for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    execve(binary, argv.data(), envp.data());
    _exit(121);
  }
  close(outPipe[1]);
  close(errPipe[1]);
  return {pid, outPipe[0], errPipe[0]};
}

// Reads both output streams to their end, without letting either fill up, and waits for the
// program to end (unless its pid is 0: already waited for).
Result Collect(Child& child) {
  Result r;
  fcntl(child.out, F_SETFL, O_NONBLOCK);
  fcntl(child.err, F_SETFL, O_NONBLOCK);
  bool outOpen = child.out >= 0, errOpen = true;
  char buffer[65536];
  while (outOpen || errOpen) {
    bool progressed = false;
    for (auto [fd, open, text] :
         {std::tuple{child.out, &outOpen, &r.out}, std::tuple{child.err, &errOpen, &r.err}}) {
      if (!*open) continue;
      const ssize_t n = read(fd, buffer, sizeof buffer);
      if (n > 0) {
        text->append(buffer, std::size_t(n));
        progressed = true;
      } else if (n == 0 || errno != EAGAIN) {
        *open = false;
      }
    }
    if (!progressed) usleep(1000);
  }
  if (child.out >= 0) close(child.out);
  close(child.err);
  if (child.pid > 0) {
    int status = 0;
    waitpid(child.pid, &status, 0);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  return r;
}

Result RunTrovix(const std::vector<std::string>& args, const std::vector<std::string>& env,
                 const Launch& launch = {}) {
  Child child = Spawn(args, env, launch);
  return Collect(child);
}

// Waits until the pipe read by `fd` holds at least `bytes`; false after ten seconds.
bool WaitForBytes(int fd, int bytes) {
  for (int i = 0; i < 10000; ++i) {
    int waiting = 0;
    if (ioctl(fd, FIONREAD, &waiting) == 0 && waiting >= bytes) return true;
    usleep(1000);
  }
  return false;
}

// A temporary tree; removed afterwards, however deep.
class Tree {
 public:
  Tree() {
    char templ[] = "/tmp/trovix-batch-XXXXXX";
    root_ = mkdtemp(templ);
    chmod(root_.c_str(), 0755);
  }
  ~Tree() { std::system(("rm -rf '" + root_ + "'").c_str()); }
  const std::string& root() const { return root_; }
  std::string Drive() const { return "TROVIX_DRIVE_C=" + root_; }

  void Dir(const std::string& rel) { mkdir((root_ + "/" + rel).c_str(), 0755); }
  // A file dated 7 March 1994, 14:05:08 UTC.
  void File(const std::string& rel, const std::string& content = {}) {
    const std::string path = root_ + "/" + rel;
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(write(fd, content.data(), content.size()), ssize_t(content.size()));
    close(fd);
    const timespec times[2] = {{763049108, 0}, {763049108, 0}};
    utimensat(AT_FDCWD, path.c_str(), times, 0);
  }

 private:
  std::string root_;
};

constexpr const char* kHeader =
    "Search File Spec: *.TXT\r\nSearch Text     : \r\n\r\nFiles found:\r\n\r\n";

std::string LastLine(const std::string& text) {
  std::string t = text;
  if (!t.empty() && t.back() == '\n') t.pop_back();
  return t.substr(t.rfind('\n') + 1);
}

TEST(Batch, WritesTheListFileAndTheSummary) {
  Tree tree;
  tree.File("b.txt", "12345");
  tree.Dir("Sub");
  tree.File("Sub/a.txt");
  tree.File("skip.doc");
  const Result r = RunTrovix({"-d", "c", "*.TXT"}, {tree.Drive()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, std::string(kHeader) +
                       "03/07/94  14:05:08  5\t\tC:\\B.TXT\r\n"
                       "03/07/94  14:05:08  0\t\tC:\\SUB\\A.TXT\r\n");
  EXPECT_EQ(r.err, "Search complete...2 file(s) found in 0 second(s)\n");

  // The same bytes into a file.
  const std::string listFile = tree.root() + "/list.vxl";
  const Result toFile = RunTrovix({"-d", "c", "-o", listFile, "*.TXT"}, {tree.Drive()});
  EXPECT_EQ(toFile.status, 0);
  EXPECT_EQ(toFile.out, "");
  FILE* f = fopen(listFile.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  char buffer[4096];
  const std::size_t n = fread(buffer, 1, sizeof buffer, f);
  fclose(f);
  EXPECT_EQ(std::string(buffer, n), r.out);
}

TEST(Batch, OptionsReachTheSearch) {
  Tree tree;
  tree.File("a.txt");
  tree.Dir("Sub");
  tree.File("Sub/b.txt");
  const Result flat = RunTrovix({"--drives=c", "--no-subdirs", "*.TXT"}, {tree.Drive()});
  EXPECT_EQ(flat.status, 0);
  EXPECT_EQ(flat.out, std::string(kHeader) + "03/07/94  14:05:08  0\t\tC:\\A.TXT\r\n");

  const Result full = RunTrovix({"-d", "c", "--list-capacity", "1", "*.TXT"}, {tree.Drive()});
  EXPECT_EQ(full.status, 0);
  EXPECT_EQ(full.out, std::string(kHeader) + "03/07/94  14:05:08  0\t\tC:\\A.TXT\r\n");
  EXPECT_EQ(full.err,
            "Files List Notice: The files list box was filled to capacity.  Not all scanned "
            "files were listed\n"
            "Search complete...2 file(s) found in 0 second(s)\n");
}

TEST(Batch, SearchTextListsFilesWithAMatchingLine) {
  Tree tree;
  tree.File("dos.c", "abc\r\nxx struct stat st;\r\n");
  tree.File("unix.c", "int x;\nSTRUCT STAT y;\n");
  tree.File("none.c", "nothing here\n");
  const std::string header =
      "Search File Spec: *.C\r\nSearch Text     : struct stat\r\n\r\nFiles found:\r\n\r\n";
  const Result found =
      RunTrovix({"-d", "c", "-t", "struct stat", "--found-text", "*.C"}, {tree.Drive()});
  EXPECT_EQ(found.status, 0) << found.err;
  EXPECT_EQ(found.out, header +
                           "--->xx struct stat st;\r\n"
                           "03/07/94  14:05:08  25\t\tC:\\DOS.C\r\n"
                           "--->STRUCT STAT y; \r\n"
                           "03/07/94  14:05:08  22\t\tC:\\UNIX.C\r\n");
  EXPECT_EQ(found.err, "Search complete...2 file(s) found in 0 second(s)\n");

  const Result exact = RunTrovix({"-d", "c", "--case", "-t", "struct stat", "*.C"}, {tree.Drive()});
  EXPECT_EQ(exact.out, header + "03/07/94  14:05:08  25\t\tC:\\DOS.C\r\n");

  // Any number of threads lists what one lists.
  for (const char* jobs : {"1", "3", "16"}) {
    const Result threads = RunTrovix(
        {"-d", "c", "--jobs", jobs, "-t", "struct stat", "--found-text", "*.C"}, {tree.Drive()});
    EXPECT_EQ(threads.out, found.out) << jobs;
    EXPECT_EQ(threads.err, found.err) << jobs;
  }

  const Result illegal = RunTrovix({"-d", "c", "-t", "*x", "*.C"}, {tree.Drive()});
  EXPECT_EQ(illegal.status, 1);
  EXPECT_EQ(illegal.err,
            "Regular Expression Error: Expression is illegal\n"
            "Search aborted...0 file(s) found in 0 second(s)\n");
}

TEST(Batch, DrivesAndTheirSelection) {
  Tree c, e;
  c.File("c.txt");
  e.File("e.txt");
  const std::vector<std::string> env{c.Drive(), "TROVIX_DRIVE_E=" + e.root()};
  const Result list = RunTrovix({"--drives-list"}, env);
  EXPECT_EQ(list.status, 0);
  EXPECT_EQ(list.out, "[-c-]\t" + c.root() + "\n[-e-]\t" + e.root() + "\n");

  const Result both = RunTrovix({"-d", "ec", "*.TXT"}, env);
  EXPECT_EQ(both.out, std::string(kHeader) + "03/07/94  14:05:08  0\t\tC:\\C.TXT\r\n" +
                          "03/07/94  14:05:08  0\t\tE:\\E.TXT\r\n");
  const Result fixed = RunTrovix({"--all-fixed", "*.TXT"}, env);
  EXPECT_EQ(fixed.out, both.out);

  // The working directory is on no drive: nothing is selected by default.
  const Result none = RunTrovix({"*.TXT"}, env);
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.err,
            "Drives List Error: A search drive must be selected from the drives list box\n"
            "Search aborted...0 file(s) found in 0 second(s)\n");
}

TEST(Batch, UsageErrorsExitTwoWithOneLine) {
  Tree tree;
  const std::vector<std::vector<std::string>> cases = {
      {"--bogus"},
      {"-d", "x", "*.*"},
      {"--list-capacity", "many"},
      {"-d", "c", "--all-fixed"},
      {"-o", "/nonexistent-dir/list.vxl"},
      {"a.txt", "b.txt"},
      {"--text"},
      {"--no-subdirs=yes"},
      {"--version=1"},
      {"-x"},
      {std::string(80, 'F')},
      {"-t", std::string(50, 'x')},
      // A count is digits only, and at most 2^63 - 1.
      {"--list-capacity", "-1"},
      {"--list-capacity", "+1"},
      {"--list-capacity", " 1"},
      {"--list-capacity", "1 "},
      {"--list-capacity", ""},
      {"--list-capacity=9223372036854775808"},
      {"--list-capacity", "18446744073709551617"},
      {"--jobs", "0"},
      {"--jobs", "17"},
      {"-j", "many"},
  };
  for (const auto& args : cases) {
    const Result r = RunTrovix(args, {tree.Drive()});
    EXPECT_EQ(r.status, 2) << args[0];
    EXPECT_EQ(r.out, "") << args[0];
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
}

TEST(Batch, FieldsLongerThanTheFormHoldsAreRefusedNamingTheLimit) {
  Tree tree;
  const std::string filespec79 = std::string(75, 'F') + ".TXT";
  const Result fits =
      RunTrovix({"-d", "c", "-t", std::string(49, 'x'), filespec79}, {tree.Drive()});
  EXPECT_EQ(fits.status, 0) << fits.err;
  EXPECT_EQ(fits.out, "Search File Spec: " + filespec79 + "\r\nSearch Text     : " +
                          std::string(49, 'x') + "\r\n\r\nFiles found:\r\n\r\n");

  const Result tooLong = RunTrovix({"-d", "c", "F" + filespec79}, {tree.Drive()});
  EXPECT_EQ(tooLong.status, 2);
  EXPECT_EQ(tooLong.err, "trovix-search: FILESPEC is longer than 79 characters (see --help)\n");
  const Result text = RunTrovix({"-d", "c", "-t", std::string(50, 'x')}, {tree.Drive()});
  EXPECT_EQ(text.status, 2);
  EXPECT_EQ(text.err, "trovix-search: the search text is longer than 49 characters (see --help)\n");
}

TEST(Batch, OptionsTakeValuesAttachedAndComeInAnyOrder) {
  Tree tree;
  tree.File("a.txt", "some TEXT\n");
  tree.File("b.txt", "none\n");
  tree.File("-x.txt");
  const std::string expected =
      "Search File Spec: *.TXT\r\nSearch Text     : TEXT\r\n\r\nFiles found:\r\n\r\n"
      "03/07/94  14:05:08  10\t\tC:\\A.TXT\r\n";
  for (const std::vector<std::string>& args : {
           std::vector<std::string>{"-dc", "-tTEXT", "*.TXT"},
           std::vector<std::string>{"*.TXT", "--drives=c", "--text=TEXT"},
           std::vector<std::string>{"--case", "-t", "TEXT", "*.TXT", "-d", "c"},
           std::vector<std::string>{"--text", "TEXT", "-dc", "--list-capacity=1", "--", "*.TXT"},
       }) {
    const Result r = RunTrovix(args, {tree.Drive()});
    EXPECT_EQ(r.status, 0) << args[0] << ": " << r.err;
    EXPECT_EQ(r.out, expected) << args[0];
  }

  // After "--" a FILESPEC may begin with "-".
  const Result dash = RunTrovix({"-dc", "--", "-X.TXT"}, {tree.Drive()});
  EXPECT_EQ(dash.status, 0) << dash.err;
  EXPECT_NE(dash.out.find("\t\tC:\\-X.TXT\r\n"), std::string::npos) << dash.out;

  const Result version = RunTrovix({"--version"}, {});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "trovix-search 1.1\n");

  const Result most = RunTrovix({"-dc", "--list-capacity", "9223372036854775807"}, {tree.Drive()});
  EXPECT_EQ(most.status, 0) << most.err;
  EXPECT_EQ(most.err, "Search complete...3 file(s) found in 0 second(s)\n");
  const Result none = RunTrovix({"-dc", "--list-capacity", "0"}, {tree.Drive()});
  EXPECT_EQ(none.out, "Search File Spec: *.*\r\nSearch Text     : \r\n\r\nFiles found:\r\n\r\n");
  EXPECT_EQ(none.err,
            "Files List Notice: The files list box was filled to capacity.  Not all scanned "
            "files were listed\n"
            "Search complete...3 file(s) found in 0 second(s)\n");
}

std::string Readme() {
  std::ifstream in(TROVIX_README, std::ios::binary);
  EXPECT_TRUE(in.good()) << TROVIX_README;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Every run of blanks and line feeds as one space: the same words wrapped at other places.
std::string Unwrapped(const std::string& text) {
  std::string words;
  for (char c : text) {
    const bool blank = c == ' ' || c == '\n';
    if (!blank) {
      words += c;
    } else if (!words.empty() && words.back() != ' ') {
      words += ' ';
    }
  }
  if (!words.empty() && words.back() == ' ') words.pop_back();
  return words;
}

TEST(Batch, HelpAndTheReadmeGiveTheSameExitStatuses) {
  const Result help = RunTrovix({"--help"}, {});
  EXPECT_EQ(help.status, 0);
  const std::size_t at = help.out.find("Exit status: ");
  ASSERT_NE(at, std::string::npos) << help.out;
  const std::string statuses = Unwrapped(help.out.substr(at));
  EXPECT_NE(Unwrapped(Readme()).find(statuses), std::string::npos) << statuses;
}

// The README's trovix-search section opens with the --help text, byte for byte, and the
// text fits a terminal of 80 columns.
TEST(Batch, TheReadmeShowsTheHelpAsItIs) {
  const Result help = RunTrovix({"--help"}, {});
  EXPECT_EQ(help.status, 0);
  const std::string readme = Readme();
  const std::string opening = "## trovix-search\n\n```\n";
  const std::size_t at = readme.find(opening);
  ASSERT_NE(at, std::string::npos);
  const std::size_t from = at + opening.size();
  const std::size_t end = readme.find("```\n", from);
  ASSERT_NE(end, std::string::npos);
  EXPECT_EQ(readme.substr(from, end - from), help.out);
  std::size_t line = 0;
  for (std::size_t next; (next = help.out.find('\n', line)) != std::string::npos; line = next + 1) {
    EXPECT_LE(next - line, 79u) << help.out.substr(line, next - line);
  }
}

TEST(Batch, EntryErrorsAbort) {
  Tree tree;
  tree.File("a.txt");
  const Result r = RunTrovix({"-d", "c", "c:\\*.TXT"}, {tree.Drive()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Search File Spec: c:\\*.TXT\r\nSearch Text     : \r\n\r\nFiles found:\r\n\r\n");
  EXPECT_EQ(r.err,
            "Filename Error: A drive specification cannot be included in the file name\n"
            "Search aborted...0 file(s) found in 0 second(s)\n");
}

TEST(Batch, StrangeEntriesAreNeverDeliveredNorBlockOn) {
  Tree tree;
  tree.File("plain.txt");
  tree.File("with blank.txt");
  tree.File("tab\there.txt");
  tree.File("new\nline.txt");
  tree.File("bad\xff\xfe.txt");
  ASSERT_EQ(mkfifo((tree.root() + "/fifo.txt").c_str(), 0644), 0);
  const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socketPath = tree.root() + "/sock.txt";
  std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  tree.Dir("loop");
  ASSERT_EQ(symlink("..", (tree.root() + "/loop/up").c_str()), 0);
  ASSERT_EQ(symlink("plain.txt", (tree.root() + "/link.txt").c_str()), 0);
  ASSERT_EQ(symlink("missing", (tree.root() + "/dangling.txt").c_str()), 0);

  const Result r = RunTrovix({"-d", "c", "*.TXT"}, {tree.Drive()});
  close(sock);
  EXPECT_EQ(r.status, 0) << r.err;
  std::string paths;
  for (std::size_t at = 0; (at = r.out.find('\t', at)) != std::string::npos;) {
    while (r.out[at] == '\t') ++at;
    const std::size_t end = r.out.find("\r\n", at);
    paths += r.out.substr(at, end - at) + "|";
    at = end;
  }
  EXPECT_EQ(paths,
            "C:\\BAD\xff\xfe.TXT|C:\\LINK.TXT|C:\\NEW?LINE.TXT|C:\\PLAIN.TXT|"
            "C:\\TAB\tHERE.TXT|C:\\WITH BLANK.TXT|");
}

TEST(Batch, AnEntryIsOneLineWhateverTheName) {
  Tree tree;
  tree.File("line\nfeed.txt", "hit\n");
  tree.File("car\rriage.txt", "hit\n");
  tree.Dir("esc\x1b[2J");
  tree.File("esc\x1b[2J/red\x1b[31m.txt", "hit\n");
  // The scan opens each file by its exact name, so each is found.
  const Result r = RunTrovix({"-d", "c", "-t", "hit", "--found-text", "*.TXT"}, {tree.Drive()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "Search File Spec: *.TXT\r\nSearch Text     : hit\r\n\r\nFiles found:\r\n\r\n"
            "--->hit \r\n"
            "03/07/94  14:05:08  4\t\tC:\\CAR?RIAGE.TXT\r\n"
            "--->hit \r\n"
            "03/07/94  14:05:08  4\t\tC:\\LINE?FEED.TXT\r\n"
            "--->hit \r\n"
            "03/07/94  14:05:08  4\t\tC:\\ESC?[2J\\RED?[31M.TXT\r\n");
  EXPECT_EQ(r.err, "Search complete...3 file(s) found in 0 second(s)\n");
}

TEST(Batch, DeepChainIsWalkedToTheBottom) {
  Tree tree;
  int fd = open(tree.root().c_str(), O_RDONLY | O_DIRECTORY);
  for (int i = 0; i < 10000; ++i) {
    ASSERT_EQ(mkdirat(fd, "d", 0755), 0);
    const int next = openat(fd, "d", O_RDONLY | O_DIRECTORY);
    close(fd);
    fd = next;
  }
  const int file = openat(fd, "bottom.txt", O_WRONLY | O_CREAT, 0644);
  close(file);
  close(fd);
  const Result r = RunTrovix({"-d", "c", "BOTTOM.TXT"}, {tree.Drive()});
  EXPECT_EQ(r.status, 0);
  // A sanitizer build on a busy machine may take a second or more for the 10,000 levels.
  const std::string last = LastLine(r.err);
  EXPECT_EQ(last.rfind("Search complete...1 file(s) found in ", 0), 0u) << last;
  EXPECT_EQ(last.substr(last.size() - 10), " second(s)") << last;
  EXPECT_NE(r.out.find("\\D\\BOTTOM.TXT\r\n"), std::string::npos);
}

TEST(Batch, UnreadableDirectoriesArePassedOverSilently) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to switch to an unprivileged user";
  Tree tree;
  tree.File("a.txt");
  tree.Dir("locked");
  tree.File("locked/hidden.txt");
  chmod((tree.root() + "/locked").c_str(), 0700);
  const Result r = RunTrovix({"-d", "c", "*.TXT"}, {tree.Drive()}, AsUser(65534));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, std::string(kHeader) + "03/07/94  14:05:08  0\t\tC:\\A.TXT\r\n");
  EXPECT_EQ(r.err, "Search complete...1 file(s) found in 0 second(s)\n");

  // A drive whose directory cannot be read counts nothing and says nothing.
  chmod(tree.root().c_str(), 0700);
  const Result drive = RunTrovix({"-d", "c", "*.TXT"}, {tree.Drive()}, AsUser(65534));
  EXPECT_EQ(drive.status, 0);
  EXPECT_EQ(drive.err, "Search complete...0 file(s) found in 0 second(s)\n");
  chmod(tree.root().c_str(), 0755);
}

TEST(Batch, SlashesSeparateDirectoriesButNotInThePattern) {
  Tree tree;
  tree.Dir("Sub");
  tree.File("Sub/x.txt");
  // After the last backslash comes the pattern; with a "/" in it the walk would list
  // Sub's files as if they stood in the root.
  const Result pattern = RunTrovix({"-d", "c", "Sub/*.TXT"}, {tree.Drive()});
  EXPECT_EQ(pattern.err, "Search complete...0 file(s) found in 0 second(s)\n");
  const Result directory = RunTrovix({"-d", "c", "\\Sub/\\*.TXT"}, {tree.Drive()});
  EXPECT_NE(directory.out.find("\t\tC:\\SUB/\\X.TXT\r\n"), std::string::npos) << directory.out;
}

TEST(Batch, ASelectedDriveWhoseVariableNamesNoDirectoryIsAUsageError) {
  Tree tree;
  tree.File("file.txt");
  const std::vector<std::string> env{tree.Drive(), "TROVIX_DRIVE_D=/nonexistent-trovix-dir",
                                     "TROVIX_DRIVE_E=" + tree.root() + "/file.txt"};
  const Result missing = RunTrovix({"-d", "cd", "*.*"}, env);
  EXPECT_EQ(missing.status, 2);
  EXPECT_EQ(missing.out, "");
  EXPECT_EQ(missing.err,
            "trovix-search: TROVIX_DRIVE_D=/nonexistent-trovix-dir names no directory\n");
  const Result file = RunTrovix({"--all-fixed", "*.*"}, env);
  EXPECT_EQ(file.status, 2);
  EXPECT_EQ(file.err.substr(0, 36), "trovix-search: TROVIX_DRIVE_D=/nonex") << file.err;

  // A drive not selected is no concern of this search.
  const Result other = RunTrovix({"-d", "c", "*.*"}, env);
  EXPECT_EQ(other.status, 0) << other.err;
  EXPECT_EQ(other.err, "Search complete...1 file(s) found in 0 second(s)\n");
}

TEST(Batch, ClosedStandardDescriptorsAreNotTakenByTheListFile) {
  Tree tree;
  tree.File("a.txt");
  // Standard error closed: the message box must not land in the list file.
  const std::string listFile = tree.root() + "/list.vxl";
  const Result noErr =
      RunTrovix({"-d", "c", "-o", listFile, "c:\\*.TXT"}, {tree.Drive()}, Closed({2}));
  EXPECT_EQ(noErr.status, 1);
  FILE* f = fopen(listFile.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  char buffer[4096];
  const std::size_t n = fread(buffer, 1, sizeof buffer, f);
  fclose(f);
  EXPECT_EQ(std::string(buffer, n),
            "Search File Spec: c:\\*.TXT\r\nSearch Text     : \r\n\r\nFiles found:\r\n\r\n");

  // All three closed: the list and the messages go nowhere, and that is no failure.
  const Result none = RunTrovix({"-d", "c", "*.TXT"}, {tree.Drive()}, Closed({0, 1, 2}));
  EXPECT_EQ(none.status, 0);
}

TEST(Batch, AListFileThatCannotBeWrittenIsExitFour) {
  Tree tree;
  tree.File("a.txt");
  const Result file = RunTrovix({"-d", "c", "-o", "/dev/full", "*.TXT"}, {tree.Drive()});
  EXPECT_EQ(file.status, 4);
  EXPECT_EQ(file.err, "trovix-search: the list file could not be written\n");
  Launch full;
  full.stdoutFile = "/dev/full";
  const Result out = RunTrovix({"-d", "c", "*.TXT"}, {tree.Drive()}, full);
  EXPECT_EQ(out.status, 4);
  EXPECT_EQ(out.err, "trovix-search: the list file could not be written\n");
}

// Waits until the program has taken its first SIGINT: it then catches SIGINT no more (the
// second gets the default action). False after ten seconds.
bool WaitUntilInterruptHandled(pid_t pid) {
  for (int i = 0; i < 10000; ++i) {
    FILE* status = fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
    if (status == nullptr) return false;
    char line[256];
    unsigned long long caught = ~0ull;
    while (fgets(line, sizeof line, status) != nullptr) {
      if (std::strncmp(line, "SigCgt:", 7) == 0) caught = std::strtoull(line + 7, nullptr, 16);
    }
    fclose(status);
    if ((caught & (1ull << (SIGINT - 1))) == 0) return true;
    usleep(1000);
  }
  return false;
}

// A tree of `files` empty files F0000.TXT, F0001.TXT, ...
void ManyFiles(Tree& tree, int files) {
  for (int i = 0; i < files; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "F%04d.txt", i);
    tree.File(name);
  }
}

// The entries of a list file, checked to be F0000.TXT, F0001.TXT, ... in order; answers how
// many there are, or -1.
int CountInOrder(const std::string& list) {
  const std::string header =
      "Search File Spec: *.TXT\r\nSearch Text     : \r\n\r\nFiles found:\r\n\r\n";
  if (list.substr(0, header.size()) != header) return -1;
  int count = 0;
  for (std::size_t at = header.size(); at < list.size(); ++count) {
    char entry[64];
    std::snprintf(entry, sizeof entry, "03/07/94  14:05:08  0\t\tC:\\F%04d.TXT\r\n", count);
    if (list.compare(at, std::strlen(entry), entry) != 0) return -1;
    at += std::strlen(entry);
  }
  return count;
}

int Counted(const std::string& err) {
  const std::size_t at = err.find("Search stopped...");
  return at == std::string::npos ? -1 : std::atoi(err.c_str() + at + 17);
}

TEST(Batch, EntriesAreWrittenAsTheyAreListedAndCtrlCLosesNone) {
  Tree tree;
  ManyFiles(tree, 2000);
  Child child = Spawn({"-d", "c", "*.TXT"}, {tree.Drive()}, SmallPipe());
  ASSERT_TRUE(WaitForBytes(child.out, 1024));
  kill(child.pid, SIGINT);
  const Result r = Collect(child);
  EXPECT_EQ(r.status, 3) << r.err;
  const int listed = CountInOrder(r.out);
  EXPECT_GT(listed, 0);
  EXPECT_LT(listed, 2000);
  EXPECT_EQ(listed, Counted(r.err)) << r.err;
}

TEST(Batch, AWriteThatFailsDuringTheSearchStopsItWithExitFour) {
  Tree tree;
  ManyFiles(tree, 2000);
  Launch launch = SmallPipe();
  launch.ignoreBrokenPipe = true;
  Child child = Spawn({"-d", "c", "*.TXT"}, {tree.Drive()}, launch);
  // The reader goes away once the search has begun to list.
  ASSERT_TRUE(WaitForBytes(child.out, 1024));
  close(child.out);
  child.out = -1;
  const Result r = Collect(child);
  EXPECT_EQ(r.status, 4);
  EXPECT_EQ(r.err.substr(0, 17), "Search stopped...") << r.err;
  EXPECT_EQ(LastLine(r.err), "trovix-search: the list file could not be written");
}

// 300 files holding "hit", each followed by an unreadable one whose message box goes to
// standard error. With standard error a small pipe nobody reads, the program is held in the
// middle of the search, where a Ctrl+C cannot be acted on until the pipe is read.
Launch StuckOnMessages(Tree& tree) {
  for (int i = 0; i < 300; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "F%04d.txt", i);
    tree.File(name, "hit\n");
    std::snprintf(name, sizeof name, "F%04dU.txt", i);
    tree.File(name, "hit\n");
    chmod((tree.root() + "/" + name).c_str(), 0);
  }
  Launch stuck = SmallPipe(true);
  stuck.asUser = geteuid() == 0 ? 65534 : 0;  // root would read them
  return stuck;
}

TEST(Batch, AnInterruptIgnoredAtStartStaysIgnored) {
  Tree tree;
  Launch launch = StuckOnMessages(tree);
  launch.ignoreInterrupt = true;
  Child child = Spawn({"-d", "c", "-t", "hit", "*.TXT"}, {tree.Drive()}, launch);
  ASSERT_TRUE(WaitForBytes(child.err, 4096 - 40));
  kill(child.pid, SIGINT);
  const Result r = Collect(child);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(LastLine(r.err), "Search complete...300 file(s) found in 0 second(s)");
}

TEST(Batch, ASecondCtrlCInAStuckSearchLosesNothingListed) {
  // The first Ctrl+C is never acted on; the second ends the program.
  Tree tree;
  Child child = Spawn({"-d", "c", "-t", "hit", "*.TXT"}, {tree.Drive()}, StuckOnMessages(tree));
  ASSERT_TRUE(WaitForBytes(child.err, 4096 - 40));
  kill(child.pid, SIGINT);
  ASSERT_TRUE(WaitUntilInterruptHandled(child.pid));
  kill(child.pid, SIGINT);
  // Gone before anything is read, so the box it was writing never arrives.
  int status = 0;
  ASSERT_EQ(waitpid(child.pid, &status, 0), child.pid);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
  child.pid = 0;
  const Result r = Collect(child);
  // Each file's entry was written before the box of the unreadable file after it.
  const auto boxes = std::size_t(std::count(r.err.begin(), r.err.end(), '\n'));
  ASSERT_GT(boxes, 0u);
  std::size_t entries = 0;
  for (std::size_t at = 0; (at = r.out.find("\t\tC:\\F", at)) != std::string::npos; ++at) {
    ++entries;
  }
  EXPECT_EQ(entries, boxes + 1) << r.err;
  char last[64];
  std::snprintf(last, sizeof last, "\t\tC:\\F%04zu.TXT\r\n", boxes);
  ASSERT_GE(r.out.size(), std::strlen(last));
  EXPECT_EQ(r.out.substr(r.out.size() - std::strlen(last)), last);
}

}  // namespace
