// What the POSIX file services give a read-ahead: directories listed once as the walk's passes
// would deliver them, listings a find-first takes only while they are still true, and the
// stamps that tell a file read ahead from a later state of the walk's entry.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "OpenDescriptors.h"
#include "PosixFixture.h"
#include "platform/ReadAheadSource.h"
#include "platform/dos/DosWildcard.h"

namespace trovix {
namespace {

using testing::Names;

std::string Joined(const std::vector<std::string_view>& names) {
  std::string out;
  for (std::string_view name : names) out += std::string(name) + "|";
  return out;
}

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

class ReadAheadSourceTest : public testing::PosixFileSystemTest {
 protected:
  // Listed ahead as a worker lists: opened from its parent's descriptor below the root.
  std::shared_ptr<const AheadListing> ListAhead(const std::string& name,
                                                std::unique_ptr<AheadDirectory>* kept = nullptr,
                                                std::string_view pattern = "*.*") {
    std::unique_ptr<AheadDirectory> root = Fs().OpenDirectory("c:\\");
    EXPECT_NE(root, nullptr);
    if (!root) return nullptr;
    std::unique_ptr<AheadDirectory> directory =
        name.empty() ? std::move(root) : Fs().OpenSubdirectory(*root, name);
    EXPECT_NE(directory, nullptr) << name;
    if (!directory) return nullptr;
    std::shared_ptr<const AheadListing> listing = Fs().List(*directory, pattern);
    if (kept) *kept = std::move(directory);
    return listing;
  }
};

// A listing made ahead holds what the walk's two passes of the directory deliver and enter:
// files by the pattern, hidden ones included, links to files among them; the directories
// whose names do not begin with "."; nothing else.
TEST_F(ReadAheadSourceTest, AListingHoldsWhatTheWalksPassesDeliver) {
  tree.Dir("d");
  for (const char* name : {"b.txt", "A.TXT", ".hidden.txt", "c.h", "noext"}) {
    tree.File(std::string("d/") + name, "x");
  }
  tree.Dir("d/Sub");
  tree.Dir("d/.dot");
  tree.Dir("d/sub2.txt");
  tree.Link("b.txt", "d/link.txt");
  tree.Link("Sub", "d/dirlink");
  ASSERT_EQ(::mkfifo(tree.Path("d/fifo.txt").c_str(), 0600), 0);
  for (const char* pattern : {"*.*", "*.TXT", "?.H"}) {
    std::shared_ptr<const AheadListing> listing = ListAhead("d", nullptr, pattern);
    ASSERT_NE(listing, nullptr);
    // Links are the walk's to follow or pass over: a link to a directory is listed too.
    std::string expected = Names(Fs(), std::string("c:\\d\\") + pattern, kFilesMask);
    if (MatchesDosPattern(pattern, "dirlink")) {
      expected.insert(expected.find("link.txt|"), "dirlink|");
    }
    EXPECT_EQ(Joined(listing->files), expected) << pattern;
    std::string entered;
    FindRecord record;
    ASSERT_TRUE(Fs().FindFirst("c:\\d\\*.*", kDirectoriesMask, record));
    do {
      if (EntersDirectory(record.attributes, record.name)) entered += record.name + "|";
    } while (Fs().FindNext(record));
    EXPECT_EQ(Joined(listing->subdirectories), entered);
  }
  // A directory holding a link where the listing holds a directory is never entered by it.
  std::unique_ptr<AheadDirectory> root = Fs().OpenDirectory("c:\\");
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(Fs().OpenSubdirectory(*root, "nothing"), nullptr);
  std::unique_ptr<AheadDirectory> d = Fs().OpenSubdirectory(*root, "d");
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(Fs().OpenSubdirectory(*d, "dirlink"), nullptr);
}

// A listing made ahead stands in for reading the directory again only while the directory
// is as it was found; one of a directory changed lately is not taken, since a change in the
// same tick of the clock could leave its times as they were.
TEST_F(ReadAheadSourceTest, AListingMadeAheadNeverHidesALaterChange) {
  for (const char* dir : {"same", "added", "removed", "renamed", "other", "held", "fresh"}) {
    tree.Dir(dir);
    tree.File(std::string(dir) + "/a.txt");
  }
  // Made just now, under the usual margin: read again, so a file added since is seen.
  std::shared_ptr<const AheadListing> fresh = ListAhead("fresh");
  tree.File("fresh/b.txt");
  Fs().OfferListing(fresh);
  EXPECT_EQ(Names(Fs(), "c:\\fresh\\*.*", kFilesMask), "a.txt|b.txt|");
  // The tree counts as old enough at once when its times lie before a margin an hour ahead.
  // The margin guards against changes in the tick of a look; with it moved, every change
  // below must show in the directory's times by itself.
  tree.Dir("probe");
  if (!ChangesShowAtOnce(tree.Path("probe"))) {
    GTEST_SKIP() << "the file system's times are too coarse to show a change at once";
  }
  Fs().SetSharedListingMargin(-std::chrono::hours(1));
  // Offered, then searched: the directory as it is now.
  auto offered = [&](const std::string& offeredDir, const std::string& searched) {
    Fs().OfferListing(ListAhead(offeredDir));
    return Names(Fs(), "c:\\" + searched + "\\*.*", kFilesMask);
  };
  EXPECT_EQ(offered("same", "same"), "a.txt|");
  const std::shared_ptr<const AheadListing> before = ListAhead("added");
  tree.File("added/b.txt");
  Fs().OfferListing(before);
  EXPECT_EQ(Names(Fs(), "c:\\added\\*.*", kFilesMask), "a.txt|b.txt|");
  Fs().OfferListing(ListAhead("removed"));
  ASSERT_EQ(::unlink(tree.Path("removed/a.txt").c_str()), 0);
  EXPECT_EQ(Names(Fs(), "c:\\removed\\*.*", kFilesMask), "");
  Fs().OfferListing(ListAhead("renamed"));
  ASSERT_EQ(::rename(tree.Path("renamed/a.txt").c_str(), tree.Path("renamed/c.txt").c_str()), 0);
  EXPECT_EQ(Names(Fs(), "c:\\renamed\\*.*", kFilesMask), "c.txt|");
  // Another directory's listing is not taken; the offer is gone after one search.
  EXPECT_EQ(offered("other", "same"), "a.txt|");
  tree.File("other/b.txt");
  EXPECT_EQ(Names(Fs(), "c:\\other\\*.*", kFilesMask), "a.txt|b.txt|");
  // The directory's status must be taken after the offer: one held open from before the
  // listing was made says nothing of what came after.
  FindRecord held;
  ASSERT_TRUE(Fs().FindFirst("c:\\held\\*.*", kFilesMask, held));
  const std::shared_ptr<const AheadListing> read = ListAhead("held");
  tree.File("held/b.txt");
  Fs().OfferListing(read);
  EXPECT_EQ(Names(Fs(), "c:\\held\\*.*", kFilesMask), "a.txt|b.txt|");
}

// A file read ahead stands for the walk's entry without a look at the file only when the entry
// is a plain file of the very directory the file was found in, and the stamp was made of a
// plain file: not one of a directory put in the place of that one, nor a link either side.
TEST_F(ReadAheadSourceTest, AStampNamesTheDirectoryItWasMadeIn) {
  for (const char* dir : {"kept", "swapped"}) {
    tree.Dir(dir);
    tree.File(std::string(dir) + "/a.txt", "one");
  }
  tree.File("kept/b.txt", "two");
  tree.Link("b.txt", "kept/link.txt");
  struct Ahead {
    std::unique_ptr<AheadDirectory> directory;
    std::shared_ptr<const AheadListing> listing;
    std::size_t at = 0;
  };
  auto ahead = [&](const std::string& dir, std::string_view name) {
    Ahead out;
    out.listing = ListAhead(dir, &out.directory);
    EXPECT_NE(out.listing, nullptr);
    while (out.at < out.listing->files.size() && out.listing->files[out.at] != name) ++out.at;
    EXPECT_LT(out.at, out.listing->files.size()) << name;
    return out;
  };
  auto walk = [&](FindRecord& record, const std::string& path) {
    EXPECT_TRUE(Fs().FindFirst(path, kFilesMask | kDetailsLater, record)) << path;
  };

  // Opened as a content search does, and looked up as a search of names does: the same stamp
  // and the details find-next gives.
  Ahead kept = ahead("kept", "a.txt");
  FindRecord details;
  FileStamp opened;
  ASSERT_NE(Fs().Open(*kept.directory, *kept.listing, kept.at, details, opened), nullptr);
  FindRecord lookedDetails;
  FileStamp looked;
  ASSERT_TRUE(Fs().LookUp(*kept.directory, *kept.listing, kept.at, lookedDetails, looked));
  EXPECT_EQ(looked, opened);
  EXPECT_TRUE(looked.plain);
  FindRecord found;
  ASSERT_TRUE(Fs().FindFirst("c:\\kept\\a.txt", kFilesMask, found));
  EXPECT_EQ(std::tie(lookedDetails.attributes, lookedDetails.time, lookedDetails.date,
                     lookedDetails.size),
            std::tie(found.attributes, found.time, found.date, found.size));
  FindRecord record;
  walk(record, "c:\\kept\\a.txt");
  EXPECT_TRUE(Fs().InStampedDirectory(record, looked));
  FileStamp now;
  ASSERT_TRUE(Fs().StampFound(record, now));
  EXPECT_EQ(now, looked);  // the same file of the same directory, looked at again

  // A link is looked up by the walk, and opened through to the file it led to when listed,
  // with the stamp the walk's look through it gives; a stamp made through one stands for no
  // plain entry, and a plain file's stamp for no link.
  Ahead link = ahead("kept", "link.txt");
  EXPECT_FALSE(Fs().LookUp(*link.directory, *link.listing, link.at, details, now));
  FileStamp openedLink;
  EXPECT_NE(Fs().Open(*link.directory, *link.listing, link.at, details, openedLink), nullptr);
  FindRecord linkRecord;
  walk(linkRecord, "c:\\kept\\link.txt");
  FileStamp throughLink;
  ASSERT_TRUE(Fs().StampFound(linkRecord, throughLink));
  EXPECT_FALSE(throughLink.plain);
  EXPECT_EQ(openedLink, throughLink);
  EXPECT_FALSE(Fs().InStampedDirectory(record, throughLink));
  EXPECT_FALSE(Fs().InStampedDirectory(linkRecord, looked));
  ASSERT_EQ(::unlink(tree.Path("kept/a.txt").c_str()), 0);
  tree.Link("b.txt", "kept/a.txt");
  FindRecord nowLinked;
  walk(nowLinked, "c:\\kept\\a.txt");
  EXPECT_FALSE(Fs().InStampedDirectory(nowLinked, looked));

  // A directory of the same path put in the place of the one read ahead.
  Ahead swapped = ahead("swapped", "a.txt");
  FileStamp swappedStamp;
  ASSERT_TRUE(Fs().LookUp(*swapped.directory, *swapped.listing, swapped.at, details, swappedStamp));
  ASSERT_EQ(::rename(tree.Path("swapped").c_str(), tree.Path("old").c_str()), 0);
  tree.Dir("swapped");
  tree.File("swapped/a.txt", "one");
  FindRecord swappedRecord;
  walk(swappedRecord, "c:\\swapped\\a.txt");
  EXPECT_FALSE(Fs().InStampedDirectory(swappedRecord, swappedStamp));
  ASSERT_TRUE(Fs().StampFound(swappedRecord, now));
  EXPECT_NE(now, swappedStamp);
}

// A worker that only opens files may do so on a descriptor table of its own: it reads the
// listings' files, through a link too, from directories opened in the process's table, holds
// none of that table's descriptors meanwhile, and a directory it lets go of last stays open
// there, never closed in its own table by number, until the workers have ended.
TEST_F(ReadAheadSourceTest, AWorkerOnATableOfItsOwnOpensFilesAndClosesNoneOfTheOthers) {
  tree.Dir("one");
  tree.File("one/a.txt", "alpha");
  tree.Link("a.txt", "one/link.txt");
  tree.Dir("two");
  tree.File("two/b.txt", "beta");
  std::unique_ptr<AheadDirectory> oneDir, twoDir;
  const std::shared_ptr<const AheadListing> one = ListAhead("one", &oneDir);
  const std::shared_ptr<const AheadListing> two = ListAhead("two", &twoDir);
  ASSERT_TRUE(one && two && oneDir && twoDir);
  std::shared_ptr<const AheadDirectory> lastOfTwo = std::move(twoDir);
  const std::size_t before = testing::OpenDescriptors();

  std::mutex mutex;
  std::condition_variable stepped;
  int step = 0;  // 1: the worker holds its files open, 2: the shared table is counted
  bool own = false;
  std::vector<std::string> read;
  std::thread worker([&] {
    own = Fs().OwnResourcesForOpen();
    std::vector<std::unique_ptr<InputFile>> held;
    auto open = [&](const AheadDirectory& directory, const AheadListing& listing,
                    std::string_view name) {
      std::size_t at = 0;
      while (at < listing.files.size() && listing.files[at] != name) ++at;
      FindRecord details;
      FileStamp stamp;
      std::unique_ptr<InputFile> file =
          at < listing.files.size() ? Fs().Open(directory, listing, at, details, stamp) : nullptr;
      char text[16] = {};
      read.emplace_back(file ? std::string(text, std::size_t(std::max(0L, file->Read(text, 16))))
                             : "(not opened)");
      held.push_back(std::move(file));
    };
    if (own) {
      open(*oneDir, *one, "a.txt");
      open(*oneDir, *one, "link.txt");
      open(*lastOfTwo, *two, "b.txt");
    }
    std::unique_lock lock(mutex);
    step = 1;
    stepped.notify_all();
    stepped.wait(lock, [&] { return step == 2; });
    held.clear();
    lastOfTwo.reset();
  });
  std::size_t whileHeld = 0;
  {
    std::unique_lock lock(mutex);
    stepped.wait(lock, [&] { return step == 1; });
    whileHeld = testing::OpenDescriptors();
    step = 2;
    stepped.notify_all();
  }
  worker.join();
  if (!own) GTEST_SKIP() << "no descriptor table of a thread's own here";
  EXPECT_EQ(read, (std::vector<std::string>{"alpha", "alpha", "beta"}));
  EXPECT_EQ(whileHeld, before);  // three files open on the worker, none of them here
  EXPECT_EQ(testing::OpenDescriptors(), before);  // directory two, let go of on the worker
  Fs().WorkersEnded();
  EXPECT_EQ(testing::OpenDescriptors(), before - 1);
  oneDir.reset();  // on a thread of the shared table: closed at once
  EXPECT_EQ(testing::OpenDescriptors(), before - 2);
}

}  // namespace
}  // namespace trovix
