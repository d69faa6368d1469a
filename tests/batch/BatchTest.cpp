// trovix-search end to end: the list file on standard output, messages and the summary on
// standard error, the exit status, and trees that would trip a careless walker.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace {

struct Result {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs trovix-search with `args` and the drive variables in `env`, optionally as another
// user, and collects both output streams.
Result RunTrovix(const std::vector<std::string>& args, const std::vector<std::string>& env,
                 uid_t asUser = 0) {
  int outPipe[2], errPipe[2];
  EXPECT_EQ(pipe(outPipe), 0);
  EXPECT_EQ(pipe(errPipe), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(outPipe[1], 1);
    dup2(errPipe[1], 2);
    close(outPipe[0]);
    close(errPipe[0]);
    if (asUser != 0 && (setgid(asUser) != 0 || setuid(asUser) != 0)) _exit(120);
    std::vector<std::string> environment = env;
    environment.push_back("TZ=UTC");
    environment.push_back("PATH=/usr/bin:/bin");
    std::vector<char*> argv{const_cast<char*>(TROVIX_SEARCH_BINARY)};
    for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    execve(TROVIX_SEARCH_BINARY, argv.data(), envp.data());
    _exit(121);
  }
  close(outPipe[1]);
  close(errPipe[1]);
  Result r;
  // Read both pipes without letting either fill up.
  fcntl(outPipe[0], F_SETFL, O_NONBLOCK);
  fcntl(errPipe[0], F_SETFL, O_NONBLOCK);
  bool outOpen = true, errOpen = true;
  char buffer[65536];
  while (outOpen || errOpen) {
    bool progressed = false;
    for (auto [fd, open, text] :
         {std::tuple{outPipe[0], &outOpen, &r.out}, std::tuple{errPipe[0], &errOpen, &r.err}}) {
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
  close(outPipe[0]);
  close(errPipe[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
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
  EXPECT_EQ(LastLine(r.err), "Search complete...1 file(s) found in 0 second(s)");
  EXPECT_NE(r.out.find("\\D\\BOTTOM.TXT\r\n"), std::string::npos);
}

TEST(Batch, UnreadableDirectoriesArePassedOverSilently) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to switch to an unprivileged user";
  Tree tree;
  tree.File("a.txt");
  tree.Dir("locked");
  tree.File("locked/hidden.txt");
  chmod((tree.root() + "/locked").c_str(), 0700);
  const Result r = RunTrovix({"-d", "c", "*.TXT"}, {tree.Drive()}, 65534);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, std::string(kHeader) + "03/07/94  14:05:08  0\t\tC:\\A.TXT\r\n");
  EXPECT_EQ(r.err, "Search complete...1 file(s) found in 0 second(s)\n");

  // A drive whose directory cannot be read counts nothing and says nothing.
  chmod(tree.root().c_str(), 0700);
  const Result drive = RunTrovix({"-d", "c", "*.TXT"}, {tree.Drive()}, 65534);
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

TEST(Batch, MissingDriveDirectoryCountsNothing) {
  const Result r = RunTrovix({"-d", "c", "*.*"}, {"TROVIX_DRIVE_C=/nonexistent-trovix-dir"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "Search complete...0 file(s) found in 0 second(s)\n");
}

}  // namespace
