// trovix-search's list file: the header and the entries it writes, and trees that would trip
// a careless walker.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "BatchSupport.h"

namespace {

using namespace batch_test;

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

// The list written into the tree it searches, as the root's last file: the walk reaches it
// after the root's other files have filled a block or more, so it shows those bytes written,
// also where the threads looked it up ahead, when only the header was written.
TEST(Batch, AListWrittenIntoTheTreeShowsWhatWasWrittenOfIt) {
  Tree tree;
  for (int i = 0; i < 3000; ++i) tree.File("file" + std::to_string(10000 + i) + ".txt");
  tree.File("zzlist.txt");
  const std::string listFile = tree.root() + "/zzlist.txt";
  std::vector<std::string> others;
  for (const char* jobs : {"1", "16"}) {
    // The root's times lie in the past, so a listing of it made ahead holds.
    const struct timespec past[2] = {{1500000000, 0}, {1500000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, tree.root().c_str(), past, 0), 0);
    const Result r =
        RunTrovix({"--jobs", jobs, "-d", "c", "-o", listFile, "*.TXT"}, {tree.Drive()});
    ASSERT_EQ(r.status, 0) << r.err;
    FILE* f = fopen(listFile.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    std::string list;
    char buffer[65536];
    for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, f)) > 0;) list.append(buffer, n);
    fclose(f);
    const std::size_t own = list.find("C:\\ZZLIST.TXT\r\n");
    ASSERT_NE(own, std::string::npos) << jobs;
    const std::size_t lineStart = list.rfind('\n', own) + 1;
    // After the date and the time, two spaces each: the size, more than the header's bytes.
    const std::size_t sizeStart = list.find("  ", list.find("  ", lineStart) + 2) + 2;
    EXPECT_GT(std::stoul(list.substr(sizeStart, list.find('\t', sizeStart) - sizeStart)), 4096u)
        << "jobs " << jobs << ": " << list.substr(lineStart, own - lineStart);
    others.push_back(list.substr(0, lineStart));
  }
  EXPECT_EQ(others[1], others[0]);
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

TEST(Batch, ControlBytesOfFoundLinesAndOfTheHeaderShowAsMarks) {
  // A file's contents can neither forge a record nor drive the terminal: below 0x20 but the
  // tab, and 0x7F, each byte is a "?". (A line feed or NUL in a line reads as a blank.)
  struct Case {
    const char* what;
    std::string content;
    std::string shown;
  };
  const std::vector<Case> cases = {
      {"carriage return", "hit one\rFAKE\t\tC:\\EVIL\r\n", "--->hit one?FAKE\t\tC:\\EVIL"},
      {"terminal title", "hit \x1b]0;pwn\x07\n", "--->hit ?]0;pwn? "},
      {"escape sequence", "\x1b[2Jhit\n", "--->?[2Jhit "},
      {"backspace, delete", "hit\b\x7f\x01\x1f\n", "--->hit???? "},
      // A delete is the only control byte of each of these lines, among the first eight.
      {"delete first", "\x7fhit, and a longer line\n", "--->?hit, and a longer line "},
      {"delete third", "hi\x7fhit and more\n", "--->hi?hit and more "},
      {"delete eighth", "hit abc\x7f and more\n", "--->hit abc? and more "},
      {"tab, NUL, high bytes", std::string("hit\t\0\xff\x80\n", 8), "--->hit\t \xff\x80 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Tree tree;
    tree.File("a.txt", c.content);
    const Result r = RunTrovix({"-d", "c", "-t", "hit", "--found-text", "*.TXT"}, {tree.Drive()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "Search File Spec: *.TXT\r\nSearch Text     : hit\r\n\r\nFiles found:\r\n\r\n" +
                  c.shown + "\r\n03/07/94  14:05:08  " + std::to_string(c.content.size()) +
                  "\t\tC:\\A.TXT\r\n");
  }

  // The header shows the fields as typed, each control byte as a "?".
  Tree tree;
  const Result header =
      RunTrovix({"-d", "c", "-t", "a\x07\tb\x7f", "\x1b[2J\r*.TXT"}, {tree.Drive()});
  EXPECT_EQ(header.status, 0) << header.err;
  EXPECT_EQ(header.out,
            "Search File Spec: ?[2J?*.TXT\r\nSearch Text     : a?\tb?\r\n\r\nFiles found:\r\n\r\n");
}

// Runs `steps` (mount(2) calls) in a mount namespace of the child's own, so that nothing is
// mounted for anyone else and everything goes with the child.
bool InOwnMountNamespace(const std::function<bool()>& steps) {
  return unshare(CLONE_NEWNS) == 0 &&
         mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 && steps();
}

bool BindOver(const std::string& source, const std::string& target) {
  return mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) == 0;
}

// Mounts a file system of `type` on `directory` and makes the file `name` in it.
bool MountWithFile(const char* type, const std::string& directory, const std::string& name) {
  if (mount(type, directory.c_str(), type, 0, nullptr) != 0) return false;
  const int fd = open((directory + "/" + name).c_str(), O_WRONLY | O_CREAT, 0644);
  if (fd < 0) return false;
  const bool written = write(fd, "Linux\n", 6) == 6 || std::string(type) == "mqueue";
  close(fd);
  return written;
}

TEST(Batch, AFileOfAKernelFileSystemMountedOverAFileIsNeverListed) {
  // As with a directory of /proc in the tree, the walk lists no file whose file system is
  // one of the kernel's, whether a search of names looks it up or a content search opens it;
  // a file of any other file system mounted there is listed.
  Tree tree, elsewhere;
  tree.File("a.txt", "Linux\n");
  tree.File("k.txt");
  const std::string target = tree.root() + "/k.txt";
  const std::string other = elsewhere.root();
  struct Case {
    const char* what;
    std::function<bool()> mountOver;
    bool listed;
  };
  const std::vector<Case> cases = {
      {"proc", [&] { return BindOver("/proc/version", target); }, false},
      {"sysfs", [&] { return BindOver("/sys/kernel/uevent_seqnum", target); }, false},
      {"mqueue",
       [&] { return MountWithFile("mqueue", other, "q") && BindOver(other + "/q", target); },
       false},
      {"tmpfs",
       [&] { return MountWithFile("tmpfs", other, "t") && BindOver(other + "/t", target); }, true},
  };
  for (const Case& c : cases) {
    for (const std::vector<std::string>& search :
         {std::vector<std::string>{}, std::vector<std::string>{"-t", "Linux"}}) {
      for (const char* jobs : {"1", "4"}) {
        SCOPED_TRACE(std::string(c.what) + (search.empty() ? ", names" : ", content") + ", jobs " +
                     jobs);
        std::vector<std::string> args = {"-d", "c", "--jobs", jobs, "*.TXT"};
        args.insert(args.end(), search.begin(), search.end());
        Launch launch;
        launch.prepare = [&] { return InOwnMountNamespace(c.mountOver); };
        const Result r = RunTrovix(args, {tree.Drive()}, launch);
        if (r.status == kNotPrepared) GTEST_SKIP() << "no mount namespace to be had here";
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find("\t\tC:\\A.TXT\r\n"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("C:\\K.TXT") != std::string::npos, c.listed) << r.out;
      }
    }
  }
}

}  // namespace
