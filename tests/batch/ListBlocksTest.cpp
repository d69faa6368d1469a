// The list in blocks: what one write carries, what a failed write stops, and the end that a
// signal handler brings while entries are pending or while the owner is writing.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "batch/ListBlocks.h"
#include "platform/posix/PosixOutputFiles.h"

namespace trovix {
namespace {

// An output file that keeps each write, and can fail them or act in the middle of one.
class RecordingFile final : public OutputFile {
 public:
  std::vector<std::string> writes;
  bool fail = false;
  // Called inside a write, once its bytes are taken: where a signal would cut it short.
  std::function<void()> duringWrite;

  bool Write(std::string_view bytes) override {
    if (fail) return false;
    writes.emplace_back(bytes);
    if (duringWrite) {
      auto act = std::move(duringWrite);
      act();
    }
    return true;
  }
  bool Close() override { return !fail; }

  std::string All() const {
    std::string all;
    for (const std::string& w : writes) all += w;
    return all;
  }
};

std::atomic<int> gEnds{0};
void CountEnd() {
  gEnds.fetch_add(1);
}

class ListBlocksTest : public ::testing::Test {
 protected:
  void SetUp() override { gEnds = 0; }
};

std::string Piece(std::size_t size, char fill) {
  return std::string(size, fill);
}

TEST_F(ListBlocksTest, PiecesGatherUntilTheNextDoesNotFitOrAFlush) {
  constexpr std::size_t kBlock = ListBlocks::kBlockSize;
  struct Case {
    const char* what;
    std::vector<std::size_t> pieces;
    std::vector<std::size_t> writesBeforeFlush;  // the sizes of the writes, in order
    std::vector<std::size_t> writesAfterFlush;
    std::size_t end = 0;  // each piece's last bytes given as its end (a line's end, say)
  };
  const std::vector<Case> cases = {
      {"many small", std::vector<std::size_t>(1000, 40), {}, {40000}},
      {"exactly a block", {kBlock - 100, 100}, {}, {kBlock}},
      {"one byte over", {kBlock - 100, 101}, {kBlock - 100}, {kBlock - 100, 101}},
      {"longer than a block", {10, kBlock + 1, 20}, {10, kBlock + 1}, {10, kBlock + 1, 20}},
      {"a block, then more", {kBlock, 1}, {kBlock}, {kBlock, 1}},
      {"nothing", {}, {}, {}},
      // A piece's end counts with it: what does not fit whole goes in the next block.
      {"an end one byte over", {kBlock - 100, 101}, {kBlock - 100}, {kBlock - 100, 101}, 2},
      {"an end that fits", {kBlock - 100, 100}, {}, {kBlock}, 2},
      {"an end after a piece longer than a block",
       {10, kBlock + 1, 20},
       {10, kBlock - 1, 2},
       {10, kBlock - 1, 2, 20},
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RecordingFile file;
    ListBlocks list(file, CountEnd);
    std::string added;
    char fill = 'a';
    for (std::size_t size : c.pieces) {
      const std::string piece = Piece(size, fill);
      fill = fill == 'z' ? 'a' : char(fill + 1);
      added += piece;
      const std::size_t end = std::min(c.end, piece.size());
      EXPECT_TRUE(list.Add(std::string_view(piece).substr(0, piece.size() - end),
                           std::string_view(piece).substr(piece.size() - end)));
    }
    std::vector<std::size_t> sizes;
    for (const std::string& w : file.writes) sizes.push_back(w.size());
    EXPECT_EQ(sizes, c.writesBeforeFlush);
    EXPECT_TRUE(list.Flush());
    EXPECT_TRUE(list.Flush());  // nothing pending: no write
    sizes.clear();
    for (const std::string& w : file.writes) sizes.push_back(w.size());
    EXPECT_EQ(sizes, c.writesAfterFlush);
    EXPECT_EQ(file.All(), added);
  }
  EXPECT_EQ(gEnds, 0);
}

TEST_F(ListBlocksTest, AFailedWriteStopsEveryLaterOne) {
  RecordingFile file;
  ListBlocks list(file, CountEnd);
  EXPECT_TRUE(list.Add("one\r\n"));
  file.fail = true;
  EXPECT_FALSE(list.Flush());
  file.fail = false;  // the device takes bytes again: the list stays short, and says so
  EXPECT_FALSE(list.Add("two\r\n"));
  EXPECT_FALSE(list.Add(Piece(ListBlocks::kBlockSize + 1, 'x')));
  EXPECT_FALSE(list.Flush());
  EXPECT_TRUE(file.writes.empty());
}

TEST_F(ListBlocksTest, TheEndWritesWhatIsPendingOnceAndNothingAfter) {
  RecordingFile file;
  ListBlocks list(file, CountEnd);
  EXPECT_TRUE(list.Add("first\r\n"));
  EXPECT_TRUE(list.Flush());
  EXPECT_TRUE(list.Add("second\r\n"));
  EXPECT_TRUE(list.Add("third\r\n"));
  list.EndFromSignal();
  EXPECT_EQ(gEnds, 1);
  EXPECT_EQ(file.writes, (std::vector<std::string>{"first\r\n", "second\r\nthird\r\n"}));
  // What the owner does once the end has begun is not written.
  EXPECT_TRUE(list.Add("late\r\n"));
  EXPECT_TRUE(list.Flush());
  EXPECT_TRUE(list.Add(Piece(ListBlocks::kBlockSize + 1, 'x')));
  list.EndFromSignal();
  EXPECT_EQ(gEnds, 1);
  EXPECT_EQ(file.writes.size(), 2u);
}

TEST_F(ListBlocksTest, AnEndDuringTheOwnersWriteComesWhenThatWriteIsDone) {
  for (bool whole : {false, true}) {
    SCOPED_TRACE(whole ? "a piece longer than a block" : "a block");
    RecordingFile file;
    ListBlocks list(file, CountEnd);
    const std::string piece = Piece(whole ? ListBlocks::kBlockSize + 1 : 100, 'p');
    int endsDuringWrite = -1;
    file.duringWrite = [&] {
      list.EndFromSignal();
      endsDuringWrite = gEnds;
    };
    if (whole) {
      EXPECT_TRUE(list.Add(piece));
    } else {
      EXPECT_TRUE(list.Add(piece));
      EXPECT_TRUE(list.Flush());
    }
    EXPECT_EQ(endsDuringWrite, 0);  // the write was not repeated nor cut off by the end
    EXPECT_EQ(gEnds, 1);            // and the end came as soon as it returned
    EXPECT_EQ(file.writes, std::vector<std::string>{piece});
    gEnds = 0;
  }
}

// The handler of a real signal, on the thread the test raises it on.
ListBlocks* gSignalledList = nullptr;
void OnUser1(int) {
  gSignalledList->EndFromSignal();
}

TEST_F(ListBlocksTest, AHandlerWritesThePendingBlockThroughAPipe) {
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  const std::unique_ptr<OutputFile> file = PosixOutputFiles::Adopt(pipeFds[1]);
  ListBlocks list(*file, CountEnd);
  std::string added;
  for (int i = 0; i < 300; ++i) {
    const std::string line = "entry " + std::to_string(i) + "\r\n";
    added += line;
    ASSERT_TRUE(list.Add(line));
  }
  gSignalledList = &list;
  struct sigaction action {};
  action.sa_handler = OnUser1;
  sigemptyset(&action.sa_mask);
  struct sigaction previous {};
  ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);
  raise(SIGUSR1);  // handled before raise returns
  sigaction(SIGUSR1, &previous, nullptr);
  EXPECT_EQ(gEnds, 1);
  ASSERT_TRUE(file->Close());
  std::string read;
  char buffer[4096];
  for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;) read.append(buffer, n);
  close(pipeFds[0]);
  EXPECT_EQ(read, added);
}

TEST_F(ListBlocksTest, AnEndFromAnotherThreadLosesAndRepeatsNothingAdded) {
  // The owner adds and flushes on; another thread ends at some moment. Every piece added
  // before the end was asked for is written, once and whole, in order.
  for (int round = 0; round < 20; ++round) {
    RecordingFile file;
    ListBlocks list(file, CountEnd);
    gEnds = 0;
    std::latch halfway(1);
    std::atomic<int> addedBeforeEnd{-1};
    std::atomic<int> added{0};
    std::thread ender([&] {
      halfway.wait();
      addedBeforeEnd = added.load();
      list.EndFromSignal();
    });
    for (int i = 0; i < 4000; ++i) {
      char line[32];
      std::snprintf(line, sizeof line, "%08d\r\n", i);
      list.Add(line);
      added = i + 1;
      if (i % 97 == 0) list.Flush();
      if (i == 2000) halfway.count_down();
    }
    ender.join();
    list.Flush();
    ASSERT_EQ(gEnds, 1);
    const std::string all = file.All();
    ASSERT_EQ(all.size() % 10, 0u);
    for (std::size_t at = 0; at < all.size(); at += 10) {
      char line[32];
      std::snprintf(line, sizeof line, "%08zu\r\n", at / 10);
      ASSERT_EQ(all.compare(at, 10, line), 0) << "at " << at;
    }
    EXPECT_GE(int(all.size() / 10), addedBeforeEnd.load());
  }
}

}  // namespace
}  // namespace trovix
