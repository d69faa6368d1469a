// Files opened for reading, by path or as found: what is never opened, details taken from
// the open file, and records and open files in any order of calls.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "PosixFixture.h"
#include "platform/dos/DosTime.h"

namespace trovix {
namespace {

using testing::PosixFileSystemTest;

TEST_F(PosixFileSystemTest, FifosSocketsAndDevicesAreNeverOpened) {
  tree.File("data.bin", std::string("ab\r\n\x1a\0cd", 8));
  tree.Fifo("pipe");
  tree.Socket("sock");
  tree.Dir("dir");
  tree.Link("/dev/null", "null");
  tree.Link("pipe", "topipe");
  tree.Link("data.bin", "todata");

  // Opening a FIFO for reading without O_NONBLOCK would wait for a writer forever.
  ::alarm(20);
  for (const char* refused : {"c:\\pipe", "c:\\PIPE", "c:\\topipe", "c:\\sock", "c:\\null",
                              "c:\\dir", "c:\\missing", "c:\\", "c:\\dir\\.."}) {
    EXPECT_EQ(Fs().OpenForRead(refused), nullptr) << refused;
  }
  ::alarm(0);

  for (const char* path : {"c:\\data.bin", "c:\\DATA.BIN", "c:\\todata"}) {
    auto file = Fs().OpenForRead(path);
    ASSERT_NE(file, nullptr) << path;
    std::string content;
    char buffer[3];
    long got;
    while ((got = file->Read(buffer, sizeof buffer)) > 0) content.append(buffer, std::size_t(got));
    EXPECT_EQ(got, 0);
    EXPECT_EQ(content, std::string("ab\r\n\x1a\0cd", 8)) << path;
  }
}

TEST_F(PosixFileSystemTest, DetailsLeftForLaterComeFromTheOpenFileOrAFreshLook) {
  tree.File("opened.txt", "12345");
  tree.SetTime("opened.txt", 763049108);  // 1994-03-07 14:05:08 UTC
  tree.File("looked.txt", "123");
  tree.SetTime("looked.txt", 763049108);
  ::chmod(tree.Path("looked.txt").c_str(), 0444);
  const std::uint16_t date = (14 << 9) | (3 << 5) | 7, time = (14 << 11) | (5 << 5) | 4;

  FindRecord record;
  ASSERT_TRUE(Fs().FindFirst("c:\\*.TXT", kFilesMask | kDetailsLater, record));
  ASSERT_EQ(record.name, "looked.txt");
  EXPECT_EQ(record.size, 0u);  // not looked at yet
  Fs().CompleteRecord(record);
  EXPECT_EQ(record.size, 3u);
  EXPECT_EQ(record.date, date);
  EXPECT_EQ(record.time, time);
  EXPECT_EQ(record.attributes, FaArchive | FaReadOnly);

  ASSERT_TRUE(Fs().FindNext(record));
  ASSERT_EQ(record.name, "opened.txt");
  EXPECT_EQ(record.size, 0u);
  ASSERT_NE(Fs().OpenFound(record), nullptr);
  EXPECT_EQ(record.size, 5u);  // as the open file said
  EXPECT_EQ(record.date, date);
  EXPECT_EQ(record.attributes, FaArchive);
  tree.File("opened.txt", "grown after the open");
  // Completing afterwards changes nothing; a complete record is left alone.
  Fs().CompleteRecord(record);
  EXPECT_EQ(record.size, 5u);
  EXPECT_FALSE(Fs().FindNext(record));
  // A record whose search has ended holds no entry to open.
  EXPECT_EQ(Fs().OpenFound(record), nullptr);
}

// Calls in the orders a handler running during a walk could make them: the searches of two
// directories, the opens and completions of their entries, and a path resolved and opened
// in between. Whatever the order, a record's details are those of its own file (checked
// against stat) and an open file reads its own content.
TEST_F(PosixFileSystemTest, RecordsAndOpenFilesStayTheirOwnWhateverTheCallOrder) {
  tree.Dir("d1");
  tree.Dir("d2");
  const std::vector<std::pair<std::string, std::string>> files = {
      {"d1/a.txt", "first file of d1"},
      {"d1/b.txt", "second, a longer file of d1"},
      {"d2/c.txt", "c"},
      {"d2/d.txt", "the fourth and longest file, in d2"},
      {"r.txt", "resolved by path"},
  };
  std::time_t stamp = 763049108;
  for (const auto& [path, content] : files) {
    tree.File(path, content);
    tree.SetTime(path, stamp += 86400 + 62);
  }
  ::chmod(tree.Path("d2/c.txt").c_str(), 0444);
  auto content = [&](const std::string& path) {
    for (const auto& [p, c] : files) {
      if (p == path) return c;
    }
    return std::string("?");
  };
  auto readAll = [](InputFile& file) {
    std::string out;
    char buffer[7];
    long got;
    while ((got = file.Read(buffer, sizeof buffer)) > 0) out.append(buffer, std::size_t(got));
    return out;
  };

  struct Search {
    const char* dir = nullptr;
    FindRecord record;
    bool found = false;
  };
  // Checks that `record` carries the details stat gives for the file it names.
  auto checkDetails = [&](const Search& s, const std::string& order) {
    struct stat st {};
    const std::string path = std::string(s.dir) + "/" + s.record.name;
    ASSERT_EQ(::stat(tree.Path(path).c_str(), &st), 0) << path;
    const DosDateTime dos = PackDosDateTime(st.st_mtime);
    EXPECT_EQ(s.record.size, std::uint64_t(st.st_size)) << path << " after " << order;
    EXPECT_EQ(s.record.date, dos.date) << path << " after " << order;
    EXPECT_EQ(s.record.time, dos.time) << path << " after " << order;
    EXPECT_EQ((s.record.attributes & FaReadOnly) != 0, (st.st_mode & S_IWUSR) == 0)
        << path << " after " << order;
  };

  // 1 and 2: find-first in d1 and d2; for d1's record N: find-next, C: complete, O: open as
  // found; o: open d2's as found; R: resolve a path and open another file by its path.
  std::string ops = "12CNOoR";
  std::sort(ops.begin(), ops.end());
  int orders = 0;
  do {
    PosixFileSystem fs({{'c', tree.root()}});
    Search searches[2];
    searches[0].dir = "d1";
    searches[1].dir = "d2";
    std::string done;
    for (const char op : ops) {
      done += op;
      Search& s = searches[op == '2' || op == 'o' ? 1 : 0];
      switch (op) {
        case '1':
        case '2':
          s.found = fs.FindFirst(std::string("c:\\") + s.dir + "\\*.TXT",
                                 kFilesMask | kDetailsLater, s.record);
          ASSERT_TRUE(s.found) << done;
          break;
        case 'N':
          if (s.found) s.found = fs.FindNext(s.record);
          break;
        case 'C':
          if (!s.found) break;
          fs.CompleteRecord(s.record);
          checkDetails(s, done);
          break;
        case 'O':
        case 'o': {
          if (!s.found) break;
          auto file = fs.OpenFound(s.record);
          ASSERT_NE(file, nullptr) << done;
          EXPECT_EQ(readAll(*file), content(std::string(s.dir) + "/" + s.record.name)) << done;
          checkDetails(s, done);
          break;
        }
        case 'R': {
          EXPECT_EQ(fs.HostPath("c:\\R.TXT"), tree.Path("r.txt")) << done;
          auto file = fs.OpenForRead("c:\\d2\\D.TXT");
          ASSERT_NE(file, nullptr) << done;
          EXPECT_EQ(readAll(*file), content("d2/d.txt")) << done;
          break;
        }
      }
    }
    for (Search& s : searches) {
      if (!s.found) continue;
      fs.CompleteRecord(s.record);
      checkDetails(s, done);
    }
    ++orders;
  } while (std::next_permutation(ops.begin(), ops.end()));
  EXPECT_EQ(orders, 5040);
}

}  // namespace
}  // namespace trovix
