// Listings a reader shares with the walk, and the stamps that tell whether a file read
// ahead still stands for the walk's entry.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <tuple>

#include "PosixFixture.h"

namespace trovix {
namespace {

using testing::Names;
using testing::PosixFileSystemTest;

// Whether every change made right after a look at `dir` gives it times of its own, as a file
// system does that keeps fine-grained times for what has been looked at. Where times are
// coarse, a change in the same tick as the look leaves them as they were.
bool ChangesShowAtOnce(const std::string& dir) {
  const std::string entry = dir + "/probe";
  for (int i = 0; i < 200; ++i) {
    struct stat before {
    }, after{};
    if (::stat(dir.c_str(), &before) != 0) return false;
    const int fd = ::open(entry.c_str(), O_WRONLY | O_CREAT, 0644);
    if (fd < 0) return false;
    ::close(fd);
    const bool changed = ::stat(dir.c_str(), &after) == 0 &&
                         (after.st_ctim.tv_sec != before.st_ctim.tv_sec ||
                          after.st_ctim.tv_nsec != before.st_ctim.tv_nsec) &&
                         (after.st_mtim.tv_sec != before.st_mtim.tv_sec ||
                          after.st_mtim.tv_nsec != before.st_mtim.tv_nsec);
    ::unlink(entry.c_str());
    if (!changed) return false;
  }
  return true;
}

// A listing a reader shares stands in for reading the directory again only while the
// directory is as the reader found it; the listing of a directory changed lately is not shared,
// since a change in the same tick of the clock could leave its times as they were.
TEST_F(PosixFileSystemTest, ASharedListingNeverHidesALaterChange) {
  for (const char* dir : {"same", "added", "removed", "renamed", "other", "held"}) {
    tree.Dir(dir);
    tree.File(std::string(dir) + "/a.txt");
  }
  {
    std::unique_ptr<FileSystem> reader = Fs().NewReader();
    FindRecord record;
    ASSERT_TRUE(reader->FindFirst("c:\\same\\*.*", kFilesMask, record));
    EXPECT_EQ(reader->ShareListing(record), nullptr);  // made just now
    FindRecord own;
    ASSERT_TRUE(Fs().FindFirst("c:\\same\\*.*", kFilesMask, own));
    EXPECT_EQ(Fs().ShareListing(own), nullptr);  // only readers share
  }
  // The tree counts as old enough to share at once when its times lie before a margin an
  // hour ahead. The margin guards against changes in the tick of a look; with it moved,
  // every change below must show in the directory's times by itself.
  tree.Dir("probe");
  if (!ChangesShowAtOnce(tree.Path("probe"))) {
    GTEST_SKIP() << "the file system's times are too coarse to show a change at once";
  }
  Fs().SetSharedListingMargin(-std::chrono::hours(1));
  std::unique_ptr<FileSystem> reader = Fs().NewReader();
  auto share = [&](const std::string& dir) {
    FindRecord record;
    reader->FindFirst("c:\\" + dir + "\\*.*", kFilesMask, record);
    std::shared_ptr<const SharedListing> listing = reader->ShareListing(record);
    EXPECT_NE(listing, nullptr) << dir;
    return listing;
  };
  // Offered, then searched: the directory as it is now.
  auto offered = [&](const std::string& offeredDir, const std::string& searched) {
    Fs().OfferListing(share(offeredDir));
    return Names(Fs(), "c:\\" + searched + "\\*.*", kFilesMask);
  };

  EXPECT_EQ(offered("same", "same"), "a.txt|");
  const std::shared_ptr<const SharedListing> before = share("added");
  tree.File("added/b.txt");
  Fs().OfferListing(before);
  EXPECT_EQ(Names(Fs(), "c:\\added\\*.*", kFilesMask), "a.txt|b.txt|");
  Fs().OfferListing(share("removed"));
  ASSERT_EQ(::unlink(tree.Path("removed/a.txt").c_str()), 0);
  EXPECT_EQ(Names(Fs(), "c:\\removed\\*.*", kFilesMask), "");
  Fs().OfferListing(share("renamed"));
  ASSERT_EQ(::rename(tree.Path("renamed/a.txt").c_str(), tree.Path("renamed/c.txt").c_str()), 0);
  EXPECT_EQ(Names(Fs(), "c:\\renamed\\*.*", kFilesMask), "c.txt|");
  // Another directory's listing is not taken; the offer is gone after one search.
  EXPECT_EQ(offered("other", "same"), "a.txt|");
  tree.File("other/b.txt");
  EXPECT_EQ(Names(Fs(), "c:\\other\\*.*", kFilesMask), "a.txt|b.txt|");
  // The directory's status must be taken after the offer: one held open from before the
  // reader read it says nothing of what came after.
  FindRecord held;
  ASSERT_TRUE(Fs().FindFirst("c:\\held\\*.*", kFilesMask, held));
  const std::shared_ptr<const SharedListing> read = share("held");
  tree.File("held/b.txt");
  Fs().OfferListing(read);
  EXPECT_EQ(Names(Fs(), "c:\\held\\*.*", kFilesMask), "a.txt|b.txt|");
}

// A file read ahead stands for the walk's entry without a look at the file only when the entry
// is a plain file of the very directory the file was found in: not one of a directory put in
// the place of that one, nor a link.
TEST_F(PosixFileSystemTest, AStampNamesTheDirectoryItWasMadeIn) {
  for (const char* dir : {"kept", "swapped"}) {
    tree.Dir(dir);
    tree.File(std::string(dir) + "/a.txt", "one");
  }
  tree.File("kept/b.txt", "two");
  tree.Link("b.txt", "kept/link.txt");
  std::unique_ptr<FileSystem> reader = Fs().NewReader();
  // Read ahead, as a scanner opens it, then found by the walk.
  struct Found {
    FileStamp ahead;
    FindRecord record;
  };
  auto detach = [&](const std::string& path) {
    FindRecord listed;
    EXPECT_TRUE(reader->FindFirst(path, kFilesMask | kDetailsLater, listed)) << path;
    return reader->DetachFound(listed);
  };
  auto readAhead = [&](const std::string& path) {
    auto found = std::make_unique<Found>();
    std::unique_ptr<FoundFile> file = detach(path);
    FindRecord details;
    EXPECT_TRUE(file && file->Open(details, found->ahead)) << path;
    return found;
  };
  auto walk = [&](Found& found, const std::string& path) {
    EXPECT_TRUE(Fs().FindFirst(path, kFilesMask | kDetailsLater, found.record)) << path;
    return Fs().InStampedDirectory(found.record, found.ahead);
  };

  std::unique_ptr<Found> kept = readAhead("c:\\kept\\a.txt");
  EXPECT_TRUE(walk(*kept, "c:\\kept\\a.txt"));
  FileStamp now;
  ASSERT_TRUE(Fs().StampFound(kept->record, now));
  EXPECT_EQ(now, kept->ahead);  // the same file of the same directory, looked at again

  // A search of names looks the file up without opening it, to the same stamp and details;
  // a link is left to the walk.
  auto look = [&](const std::string& path, FileStamp& stamp, FindRecord& details) {
    std::unique_ptr<FoundFile> file = detach(path);
    return file && file->Look(details, stamp);
  };
  FileStamp looked;
  FindRecord lookedDetails;
  ASSERT_TRUE(look("c:\\kept\\a.txt", looked, lookedDetails));
  EXPECT_EQ(looked, kept->ahead);
  FindRecord opened;
  ASSERT_TRUE(Fs().FindFirst("c:\\kept\\a.txt", kFilesMask, opened));
  EXPECT_EQ(std::tie(lookedDetails.attributes, lookedDetails.time, lookedDetails.date,
                     lookedDetails.size),
            std::tie(opened.attributes, opened.time, opened.date, opened.size));
  EXPECT_FALSE(look("c:\\kept\\link.txt", looked, lookedDetails));

  std::unique_ptr<Found> linked = readAhead("c:\\kept\\link.txt");
  EXPECT_FALSE(linked->ahead.plain);
  EXPECT_FALSE(walk(*linked, "c:\\kept\\link.txt"));

  std::unique_ptr<Found> swapped = readAhead("c:\\swapped\\a.txt");
  ASSERT_EQ(::rename(tree.Path("swapped").c_str(), tree.Path("old").c_str()), 0);
  tree.Dir("swapped");
  tree.File("swapped/a.txt", "one");
  EXPECT_FALSE(walk(*swapped, "c:\\swapped\\a.txt"));
  ASSERT_TRUE(Fs().StampFound(swapped->record, now));
  EXPECT_NE(now, swapped->ahead);
}

}  // namespace
}  // namespace trovix
