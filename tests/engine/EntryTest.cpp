// Entry texts, the list's extent and capacity, and the path store.
#include <gtest/gtest.h>

#include "HeadlessForm.h"

namespace trovix {
namespace {

// Packs a date and time into the two 16-bit fields of a find record: 7 bits of years since 1980, 4
// of month, 5 of day; then 5 bits of hour, 6 of minute, 5 of second pairs. March 7, 1994 gives 14,
// 3, 7, or 0x1C67. Years must lie in 1980 to 2107, since 127 is the most that 7 bits hold.
FindRecord Record(int year, int month, int day, int hour, int minute, int second,
                  std::uint64_t size) {
  FindRecord r;
  r.date = std::uint16_t(((year - 1980) << 9) | (month << 5) | day);
  // Seconds are kept in steps of two, so an odd second would come back one lower; the cases below
  // use even ones.
  r.time = std::uint16_t((hour << 11) | (minute << 5) | (second / 2));
  r.size = size;
  return r;
}

// The tabs before the path depend on the width of the size: 999999, six digits, is followed by
// two, and 1000000, seven digits, by one.
TEST(FormatEntry, Fields) {
  struct Case {
    FindRecord record;
    const char* path;
    const char* expected;
  } cases[] = {
      {Record(1994, 3, 7, 14, 5, 8, 1234), "c:\\dos\\mem.exe",
       "03/07/94  14:05:08  1234\t\tC:\\DOS\\MEM.EXE"},
      // Years past 1999 keep counting from 80.
      {Record(2000, 1, 1, 0, 0, 0, 0), "c:\\a", "01/01/100  00:00:00  0\t\tC:\\A"},
      {Record(1999, 12, 31, 9, 5, 4, 999999), "c:\\a", "12/31/99  09:05:04  999999\t\tC:\\A"},
      {Record(2107, 12, 31, 23, 59, 58, 1000000), "c:\\a", "12/31/207  23:59:58  1000000\tC:\\A"},
      // Sizes past 32 bits.
      {Record(2024, 6, 30, 12, 0, 0, 5368709120ull), "c:\\big.iso",
       "06/30/124  12:00:00  5368709120\tC:\\BIG.ISO"},
      // Only a to z are raised; other bytes stay.
      {Record(1994, 3, 7, 14, 5, 8, 1), "c:\\Work\\caf\xe9 n\xc3\xa4me\t.txt",
       "03/07/94  14:05:08  1\t\tC:\\WORK\\CAF\xe9 N\xc3\xa4ME\t.TXT"},
      // Control bytes of the path, the tab excepted, show as "?": an entry stays one line and
      // sends no command to a terminal.
      {Record(1994, 3, 7, 14, 5, 8, 2), "c:\\a\nb\rc\x1b[31md\x7f\x01\x1f\te.txt",
       "03/07/94  14:05:08  2\t\tC:\\A?B?C?[31MD???\tE.TXT"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatEntry(c.record, c.path), c.expected) << c.path;
}

// Answers every call with nothing found, for tests that call the engine's list methods directly
// and run no search.
struct NoFiles final : FileSystem {
  bool FindFirst(std::string_view, std::uint8_t, FindRecord&) override { return false; }
  bool FindNext(FindRecord&) override { return false; }
  std::vector<Drive> Drives() const override { return {}; }
  int CurrentDrive() const override { return -1; }
  std::optional<std::string> CurrentDirectory(std::size_t) const override { return {}; }
  std::optional<std::string> HostPath(std::string_view) const override { return {}; }
  std::unique_ptr<InputFile> OpenFound(FindRecord&) override { return nullptr; }
  std::unique_ptr<InputFile> OpenForRead(std::string_view) override { return nullptr; }
};

// Holds the file system in a base class listed before HeadlessForm. Bases are constructed in the
// order listed and before any member, so `fs` exists when it is passed to HeadlessForm's
// constructor; as a member of the fixture it would not yet.
struct NoDrives {
  NoFiles fs;
};

// A list that holds two entries.
class AddEntryTest : public ::testing::Test, protected NoDrives, protected testing::HeadlessForm {
 protected:
  AddEntryTest() : HeadlessForm(fs, 2) {}
};

TEST_F(AddEntryTest, ExtentGrowsOnlyAndRefusalSetsListFull) {
  list.SetHorizontalExtent(300);
  engine.AddEntry(std::string(40, 'x'), 7);
  EXPECT_EQ(list.GetHorizontalExtent(), 360);
  engine.AddEntry(std::string(30, 'x'), 8);
  EXPECT_EQ(list.GetHorizontalExtent(), 360);
  EXPECT_EQ(list.GetItemData(0), 7u);
  EXPECT_EQ(list.GetItemData(1), 8u);
  EXPECT_EQ(engine.ListFull, 0);

  // The list holds two entries: the third is refused, and nothing else changes.
  engine.AddEntry(std::string(100, 'x'), 9);
  // The refused entry is the longest of the three, so an extent still at 360 shows that a refusal
  // does not widen the list.
  EXPECT_EQ(engine.ListFull, 1);
  EXPECT_EQ(list.Count(), 2);
  EXPECT_EQ(list.GetHorizontalExtent(), 360);
}

TEST_F(AddEntryTest, ClearFilesList) {
  engine.AddEntry("one", 0);
  // AddEntry leaves the path store alone, so the path is added separately; its index, 0, is the
  // item data given to the entry above.
  paths.Add("c:\\one");
  list.SetSelIndex(0);
  // Set by hand to values other than zero, so that the zeros checked after the full clear show a
  // reset.
  engine.PriorFound = 4;
  engine.ListFull = 1;
  status.message = "Search complete...";

  // Without a full clear only the selection goes.
  engine.ClearFilesList(false);
  EXPECT_EQ(list.GetSelIndex(), -1);
  EXPECT_EQ(list.Count(), 1);
  EXPECT_EQ(paths.Count(), 1u);
  EXPECT_EQ(engine.PriorFound, 4);

  engine.ClearFilesList(true);
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(paths.Count(), 0u);
  EXPECT_EQ(list.GetHorizontalExtent(), 0);
  EXPECT_EQ(status.message, "");
  EXPECT_EQ(engine.PriorFound, 0);
  EXPECT_EQ(engine.ListFull, 0);
}

// The store starts with 6 slots and grows by 5 when a path finds none free: the seventh takes it
// to 11.
TEST(PathStore, IndexesGrowthAndFlush) {
  PathStore store;
  EXPECT_EQ(store.Slots(), 6u);
  for (int i = 0; i < 6; ++i) ASSERT_TRUE(store.Add("p" + std::to_string(i)));
  EXPECT_EQ(store.Slots(), 6u);
  ASSERT_TRUE(store.Add("c:\\Work\\notes.txt"));
  EXPECT_EQ(store.Slots(), 11u);
  EXPECT_EQ(store.At(6), "c:\\Work\\notes.txt");
  EXPECT_EQ(store.At(0), "p0");
  // Index 7 lies within the 11 slots but past the 7 paths held, and reads as an empty string.
  EXPECT_EQ(store.At(7), "");

  // Flush drops the paths but keeps the slots, and indexes start again from 0.
  store.Flush();
  EXPECT_EQ(store.Count(), 0u);
  EXPECT_EQ(store.Slots(), 11u);
  ASSERT_TRUE(store.Add("first"));
  EXPECT_EQ(store.At(0), "first");
  EXPECT_EQ(store.Count(), 1u);
}

TEST(PathStore, CountOnlyGivesTheSameIndexesWithoutThePaths) {
  PathStore store(PathStore::Keeping::CountOnly);
  for (int i = 0; i < 7; ++i) ASSERT_TRUE(store.Add("p" + std::to_string(i)));
  EXPECT_EQ(store.Count(), 7u);
  EXPECT_EQ(store.Slots(), 11u);
  // The path added at index 0 was counted but not kept, so it reads as empty.
  EXPECT_EQ(store.At(0), "");
  store.Flush();
  EXPECT_EQ(store.Count(), 0u);
}

}  // namespace
}  // namespace trovix
