// The in-memory file system of the engine tests.
#include "FakeFileSystem.h"

#include <algorithm>
#include <cstring>

#include "platform/dos/AsciiCase.h"
#include "platform/dos/DosWildcard.h"
#include "platform/dos/EntryOrder.h"

namespace trovix::testing {
namespace {

// The names of a backslash-separated path, empty ones left out (as when building a tree).
std::vector<std::string_view> Components(std::string_view path) {
  // The parts are views into `path`, so the caller's string has to outlive them. "A\\B\" gives "A"
  // and "B": the doubled and the trailing backslash produce empty parts, which are dropped.
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    const auto end = path.find('\\', start);
    const auto part = path.substr(start, end == std::string_view::npos ? end : end - start);
    if (!part.empty()) parts.push_back(part);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return parts;
}

// Resolving splits at both characters, but building a tree splits at the backslash alone. A "/"
// passed to Dir therefore becomes part of a node's name, and Resolve cannot reach that node.
bool IsSeparator(char c) {
  return c == '\\' || c == '/';
}

// The sort is stable, so names that compare equal stay in the order they were added. Nodes are
// separate heap objects, so these pointers survive growth of `children`.
std::vector<const FakeFileSystem::Node*> InDeliveryOrder(const FakeFileSystem::Node& dir) {
  std::vector<const FakeFileSystem::Node*> children;
  for (auto& c : dir.children) children.push_back(c.get());
  std::stable_sort(children.begin(), children.end(),
                   [](const auto* a, const auto* b) { return DeliveredBefore(a->name, b->name); });
  return children;
}

// The child a DOS component names, of the kind wanted: the exact name, else the first name
// in delivery order equal to it ignoring case, else, when the component ends in dots (DOS
// reads "SUB." as "SUB"), the same for the component without them.
FakeFileSystem::Node* LookUpChild(const FakeFileSystem::Node& dir, std::string_view given,
                                  FakeFileSystem::Wanted wanted) {
  // The kind is part of the match, so a file and a directory of the same name do not hide one
  // another: the search goes on past the one of the wrong kind.
  auto fits = [wanted](const FakeFileSystem::Node& n) {
    return wanted == FakeFileSystem::Wanted::Any ||
           n.directory == (wanted == FakeFileSystem::Wanted::Directory);
  };
  for (auto& c : dir.children) {
    if (c->name == given && fits(*c)) return c.get();
  }
  for (const FakeFileSystem::Node* c : InDeliveryOrder(dir)) {
    if (EqualIgnoringAsciiCase(c->name, given) && fits(*c)) {
      // The nodes are owned as non-const and became const only through InDeliveryOrder, so casting
      // back is well defined.
      return const_cast<FakeFileSystem::Node*>(c);
    }
  }
  // "SUB.." has its last other character at 2, so the search is repeated for the first three
  // characters, "SUB". A name made of dots alone has nothing to keep and fails. The shortened name
  // no longer ends in a dot, so the recursion goes one level deep.
  const std::size_t kept = given.find_last_not_of('.');
  if (kept != std::string_view::npos && kept + 1 < given.size()) {
    return LookUpChild(dir, given.substr(0, kept + 1), wanted);
  }
  return nullptr;
}

// A directory opened for reading ahead, and a listing of one.
struct FakeAheadDirectory final : AheadDirectory {
  // Borrowed from the tree, which has to outlive this object.
  const FakeFileSystem::Node* node = nullptr;
};

// `files` and `subdirectories` hold views into `names`, so `names` must not change once they are
// filled, and the views last as long as the listing does.
struct FakeAheadListing final : AheadListing {
  const FakeFileSystem::Node* directory = nullptr;
  std::vector<std::string> names;  // every child's, in delivery order
  // Runs parallel to `files`: the file index given to LookUp and Open selects the node here.
  std::vector<const FakeFileSystem::Node*> fileNodes;
};

struct Entry {
  std::string name;
  const FakeFileSystem::Node* node;  // nullptr for "." and ".."
};

// A search in progress. FindFirst fixes the entries, and later finds just step through them, so
// nodes added to the directory meanwhile do not appear in this search.
class FakeHandle final : public FindHandle {
 public:
  const FakeFileSystem::Node* directory = nullptr;
  std::vector<Entry> entries;
  // 0 means nothing has been delivered, which OpenFound and StampFound refuse. At the end of the
  // list it stays put, so the last entry delivered remains the current one.
  std::size_t next = 0;  // the record holds entries[next - 1]
};

// Reads straight from the node instead of a copy, locking the tree for the length of a read. A
// change made between two reads is seen by the second.
class StringFile final : public InputFile {
 public:
  StringFile(FakeFileSystem::Node& node, std::recursive_mutex& tree) : node_(node), tree_(tree) {}
  long Read(char* buffer, std::size_t size) override {
    std::lock_guard lock(tree_);
    const std::string& unit = node_.content;
    const std::uint64_t total = unit.size() * node_.repeat;
    // Tested before the end of the content: with 4 bytes and `failAfter` 4, the first full read
    // delivers all 4 and the next one returns -1, not 0.
    if (node_.failAfter >= 0 && pos_ >= std::uint64_t(node_.failAfter)) {
      ++node_.failedReads;
      return -1;
    }
    std::uint64_t n = std::min<std::uint64_t>(size, total - pos_);
    if (node_.readChunk != 0) n = std::min<std::uint64_t>(n, node_.readChunk);
    if (!node_.readSizes.empty()) {
      // The position in the list belongs to this open file, so opening the node again starts from
      // the first size. Failed reads return earlier and use up no size.
      n = std::min<std::uint64_t>(n, node_.readSizes[reads_++ % node_.readSizes.size()]);
    }
    // Cuts the read short at the failure point: with `failAfter` 10 and 8 bytes delivered, this
    // read gives at most 2 and the next fails.
    if (node_.failAfter >= 0) n = std::min<std::uint64_t>(n, node_.failAfter - pos_);
    // Copies across the seams between repeats. With "abcd" three times, 6 bytes from position 3
    // are copied as pieces of 1, 4 and 1. Empty content gives n = 0, so the remainder by its size
    // is not computed.
    for (std::uint64_t done = 0; done < n;) {
      const std::size_t at = std::size_t((pos_ + done) % unit.size());
      const std::size_t piece = std::size_t(std::min<std::uint64_t>(n - done, unit.size() - at));
      std::memcpy(buffer + done, unit.data() + at, piece);
      done += piece;
    }
    pos_ += n;
    return long(n);
  }

 private:
  FakeFileSystem::Node& node_;
  std::recursive_mutex& tree_;
  std::uint64_t pos_ = 0;
  std::size_t reads_ = 0;
};

// Fills the record from the next entry and steps on. When the entries are used up it returns false
// and leaves the record as it was.
bool Deliver(FakeHandle& handle, FindRecord& record) {
  if (handle.next >= handle.entries.size()) return false;
  const Entry& e = handle.entries[handle.next++];
  record.name = e.name;
  if (e.node == nullptr) {
    record.attributes = FaDirectory;
    record.size = 0;
    record.date = record.time = 0;
  } else {
    record.attributes = e.node->attributes | (e.node->directory ? FaDirectory : FaArchive);
    record.size = e.node->size;
    record.date = e.node->date;
    record.time = e.node->time;
  }
  return true;
}

}  // namespace

FakeFileSystem::FakeFileSystem() = default;

// Calling it again for the same letter returns the existing root. Give the letter in lower case,
// because Resolve lowers a path's letter before looking it up here.
FakeFileSystem::Node& FakeFileSystem::AddDrive(char letter) {
  auto& root = drives_[letter];
  if (!root) {
    root = std::make_unique<Node>();
    root->directory = true;
  }
  return *root;
}

// Creates whatever is missing along the path. Names are compared exactly here, so "SUB" and "Sub"
// become two directories, unlike in Resolve, which falls back to ignoring case.
FakeFileSystem::Node& FakeFileSystem::Dir(char drive, const std::string& path) {
  Node* node = &AddDrive(drive);
  for (auto part : Components(path)) {
    Node* child = nullptr;
    for (auto& c : node->children) {
      if (c->name == part) child = c.get();
    }
    if (child == nullptr) {
      node->children.push_back(std::make_unique<Node>());
      child = node->children.back().get();
      child->name.assign(part);
      child->directory = true;
      child->parent = node;
    }
    node = child;
  }
  return *node;
}

// Adds a node without looking for an existing one, so two calls with the same name make two files.
// The returned reference stays valid as more are added, and tests set the other fields through it.
FakeFileSystem::Node& FakeFileSystem::File(char drive, const std::string& path,
                                           const std::string& name, std::string content) {
  Node& dir = Dir(drive, path);
  dir.children.push_back(std::make_unique<Node>());
  Node& file = *dir.children.back();
  file.name = name;
  file.parent = &dir;
  // Taken before the content is moved away. It is not recomputed later, so a test that changes
  // `content` or `repeat` sets `size` itself if the two should agree.
  file.size = content.size();
  file.content = std::move(content);
  // DOS packing: years since 1980, month and day in the date; hours, minutes and two-second steps
  // in the time, so the final 4 stands for 8 seconds.
  file.date = (14 << 9) | (3 << 5) | 7;   // 03/07/94
  file.time = (14 << 11) | (5 << 5) | 4;  // 14:05:08
  return file;
}

FakeFileSystem::Node* FakeFileSystem::Resolve(std::string_view dosPath, Wanted last) const {
  // The drive is required, as no current directory is applied. "C:" alone leaves no components and
  // gives the root.
  if (dosPath.size() < 2 || dosPath[1] != ':') return nullptr;
  const char letter = LowerAscii(dosPath[0]);
  const auto drive = drives_.find(letter);
  if (drive == drives_.end()) return nullptr;
  // "\" and "/" separate; empty components and "." are ignored, ".." goes up but never above
  // the root; every component but the last names a directory.
  std::vector<Node*> chain{drive->second.get()};
  const std::string_view rest = dosPath.substr(2);
  std::size_t at = 0;
  while (at <= rest.size()) {
    std::size_t end = at;
    while (end < rest.size() && !IsSeparator(rest[end])) ++end;
    const std::string_view part = rest.substr(at, end - at);
    at = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // At the root this does nothing, so "C:\..\A" is the same as "C:\A". The directory before a
      // ".." must still exist, because it was looked up first.
      if (chain.size() > 1) chain.pop_back();
      continue;
    }
    // A separator after the component makes it a directory, even when nothing follows: in "C:\A\"
    // the A must be a directory whatever `last` says.
    Node* child = LookUpChild(*chain.back(), part, end < rest.size() ? Wanted::Directory : last);
    if (child == nullptr) return nullptr;
    chain.push_back(child);
  }
  return chain.back();
}

bool FakeFileSystem::FindFirst(std::string_view path, std::uint8_t attributes, FindRecord& record) {
  std::lock_guard lock(tree_);
  // Recorded before the checks, so searches that fail are in the list as well.
  findFirstPaths.emplace_back(path);
  // An offer serves one find-first: it is taken out here even if this search then fails or is for
  // another directory.
  const std::shared_ptr<const AheadListing> offered = std::move(offered_);
  offered_.reset();
  // Dropped up front, so after a failure below FindNext and OpenFound find no handle and do not
  // carry on with the previous search.
  record.handle.reset();
  // A mask of the volume label alone asks for the label, and there is none.
  if (attributes == FaVolumeLabel) return false;
  // The pattern follows the last backslash, or the drive's colon (the root) without one; a
  // "/" in it would put another directory's files under this one.
  const auto slash = path.rfind('\\');
  if (path.find('/', slash == std::string_view::npos ? 0 : slash) != std::string_view::npos) {
    return false;
  }
  // "C:\SUB\*.*" has its last backslash at 6, so the cut is 7: directory "C:\SUB\", pattern "*.*".
  // For "C:*.TXT" the cut is 2. The minimum keeps it inside a shorter path, which Resolve then
  // refuses.
  const std::size_t cut =
      slash == std::string_view::npos ? std::min<std::size_t>(2, path.size()) : slash + 1;
  const Node* dir = Resolve(path.substr(0, cut));
  if (dir == nullptr || !dir->directory || dir->unreadable) return false;
  const std::string_view pattern = path.substr(cut);
  auto handle = std::make_unique<FakeHandle>();
  handle->directory = dir;
  if (const auto* ahead = dynamic_cast<const FakeAheadListing*>(offered.get())) {
    // Taken only while the directory holds the very names it held when listed.
    std::vector<std::string> names;
    for (const Node* c : InDeliveryOrder(*dir)) names.push_back(c->name);
    // Taking the listing just raises the count. The entries below still come from the tree, so the
    // result is the same with or without an offer.
    if (ahead->directory == dir && ahead->names == names) ++listingsTaken;
  }
  // DOS rules: a directory only for a mask with the directory bit, a hidden or system entry
  // only for a mask with that bit; a name beginning with "." is hidden, as on POSIX.
  const bool wantDirs = (attributes & FaDirectory) != 0;
  // A root has no parent, so it delivers no "." or "..".
  if (wantDirs && dir->parent != nullptr) {
    for (const char* dots : {".", ".."}) {
      if (MatchesDosPattern(pattern, dots)) handle->entries.push_back({dots, nullptr});
    }
  }
  for (const Node* c : InDeliveryOrder(*dir)) {
    if (!MatchesDosPattern(pattern, c->name)) continue;
    if (c->directory && !wantDirs) continue;
    const std::uint8_t hidden = c->attributes & (FaHidden | FaSystem);
    // Both bits must be allowed by the mask: an entry that is hidden and system is left out when
    // the mask has the hidden bit alone.
    if ((hidden & ~attributes) != 0) continue;
    if (c->name[0] == '.' && (attributes & FaHidden) == 0) continue;
    handle->entries.push_back({c->name, c});
  }
  // Kept when nothing matches too, as a directory searched for nothing still was read.
  const bool delivered = Deliver(*handle, record);
  // With no match `next` is still 0, so nothing can be opened through the handle, but ListedByWalk
  // can use its directory.
  record.handle = std::move(handle);
  return delivered;
}

bool FakeFileSystem::FindNext(FindRecord& record) {
  std::lock_guard lock(tree_);
  auto* handle = dynamic_cast<FakeHandle*>(record.handle.get());
  return handle != nullptr && Deliver(*handle, record);
}

std::vector<Drive> FakeFileSystem::Drives() const {
  std::vector<Drive> list;
  for (auto& [letter, root] : drives_) list.push_back({letter, std::string("/fake/") + letter});
  return list;
}

std::optional<std::string> FakeFileSystem::CurrentDirectory(std::size_t bufferSize) const {
  // The extra 1 is room for a terminating null: "C:\" needs a buffer of 4.
  if (currentDirectoryFails || currentDirectory.size() + 1 > bufferSize) return std::nullopt;
  return currentDirectory;
}

std::optional<std::string> FakeFileSystem::HostPath(std::string_view dosPath) const {
  if (Resolve(dosPath) == nullptr) return std::nullopt;
  return std::string(dosPath);
}

// Opens the node of the entry last delivered, not its name, so the right file is opened even when
// names repeat. "." and "..", directories and unreadable files give nullptr and are not counted.
std::unique_ptr<InputFile> FakeFileSystem::OpenFound(FindRecord& record) {
  std::lock_guard lock(tree_);
  auto* handle = dynamic_cast<FakeHandle*>(record.handle.get());
  if (handle == nullptr || handle->next == 0) return nullptr;
  const Node* node = handle->entries[handle->next - 1].node;
  if (node == nullptr || node->directory || node->unreadable) return nullptr;
  ++foundOpens;
  return std::make_unique<StringFile>(const_cast<Node&>(*node), tree_);
}

std::unique_ptr<InputFile> FakeFileSystem::OpenForRead(std::string_view dosPath) {
  std::lock_guard lock(tree_);
  // Asking for a file lets the lookup pass over a directory of the same name. A path ending in a
  // separator can still yield a directory, which the next check refuses.
  Node* node = Resolve(dosPath, Wanted::File);
  if (node == nullptr || node->directory || node->unreadable) return nullptr;
  return std::make_unique<StringFile>(*node, tree_);
}

namespace {

// The stamp of a file node of `directory`: the node stands for the inode, its size and packed
// time for the rest.
FileStamp StampOf(const FakeFileSystem::Node& node, const FakeFileSystem::Node& directory) {
  // Changing the content's length alters the stamp even if `size` is left alone, as `changedNs`
  // carries that length. An edit that keeps the lengths, date and time gives an equal stamp.
  FileStamp stamp;
  stamp.inode = std::uint64_t(reinterpret_cast<std::uintptr_t>(&node));
  stamp.size = node.size;
  stamp.modifiedNs = std::int64_t(node.date) << 16 | node.time;
  stamp.changedNs = std::int64_t(node.content.size());
  stamp.directoryInode = std::uint64_t(reinterpret_cast<std::uintptr_t>(&directory));
  stamp.plain = true;
  return stamp;
}

// Sets the same attributes, size and times as Deliver does for a file, so details read ahead agree
// with those of a find. The name and handle are left alone.
void FillDetails(const FakeFileSystem::Node& node, FindRecord& details) {
  details.attributes = node.attributes | FaArchive;
  details.size = node.size;
  details.date = node.date;
  details.time = node.time;
}

}  // namespace

std::unique_ptr<AheadDirectory> FakeFileSystem::OpenDirectory(std::string_view directory) {
  std::lock_guard lock(tree_);
  const Node* node = Resolve(directory);
  if (node == nullptr || !node->directory || node->unreadable) return nullptr;
  auto out = std::make_unique<FakeAheadDirectory>();
  out->node = node;
  return out;
}

// The name must match exactly, without the case and trailing-dot fallbacks of Resolve; the names
// in a listing's `subdirectories` are already in that form.
std::unique_ptr<AheadDirectory> FakeFileSystem::OpenSubdirectory(const AheadDirectory& parent,
                                                                 std::string_view name) {
  std::lock_guard lock(tree_);
  const Node* dir = static_cast<const FakeAheadDirectory&>(parent).node;
  for (const auto& c : dir->children) {
    if (c->name == name && c->directory && !c->unreadable) {
      auto out = std::make_unique<FakeAheadDirectory>();
      out->node = c.get();
      return out;
    }
  }
  return nullptr;
}

std::shared_ptr<const AheadListing> FakeFileSystem::List(const AheadDirectory& directory,
                                                         std::string_view pattern) {
  auto out = ListOf(static_cast<const FakeAheadDirectory&>(directory).node, pattern);
  // Counted once the listing is complete and the tree is unlocked, so a test that WaitFor wakes
  // can rely on the listing having been made.
  script.Count(AheadScript::Call::List);
  return out;
}

std::shared_ptr<const AheadListing> FakeFileSystem::ListedByWalk(const FindRecord& record,
                                                                 std::string_view pattern) {
  const auto* handle = dynamic_cast<const FakeHandle*>(record.handle.get());
  if (handle == nullptr || handle->directory == nullptr) return nullptr;
  // The tree as the find-first left it: nothing changes it within the walk's step. Counted as
  // a listing the walk made.
  auto out = ListOf(handle->directory, pattern);
  // The script tells the walk from the workers by thread, so this has to run on the walk's thread
  // to be counted as its own.
  script.Count(AheadScript::Call::List);
  return out;
}

std::shared_ptr<const AheadListing> FakeFileSystem::ListOf(const Node* dir,
                                                           std::string_view pattern) {
  std::shared_ptr<FakeAheadListing> out;
  {
    std::lock_guard lock(tree_);
    out = std::make_shared<FakeAheadListing>();
    out->directory = dir;
    const std::vector<const Node*> children = InDeliveryOrder(*dir);
    for (const Node* c : children) out->names.push_back(c->name);
    // The views are made once the names no longer move.
    for (std::size_t i = 0; i < children.size(); ++i) {
      const Node& c = *children[i];
      const std::string_view name = out->names[i];
      // The pattern applies to files alone. Subdirectories are listed whatever it is, leaving out
      // hidden, system and dot names, while hidden files stay in `files`.
      if (!c.directory && MatchesDosPattern(pattern, name)) {
        out->files.push_back(name);
        out->fileNodes.push_back(&c);
      } else if (c.directory && name[0] != '.' && (c.attributes & (FaHidden | FaSystem)) == 0 &&
                 MatchesDosPattern("*.*", name)) {
        out->subdirectories.push_back(name);
      }
    }
  }
  return out;
}

bool FakeFileSystem::LookUp(const AheadDirectory& directory, const AheadListing& listing,
                            std::size_t file, FindRecord& details, FileStamp& stamp) {
  {
    std::lock_guard lock(tree_);
    // The details are the node's at the time of this call, not at the time of the listing. An
    // unreadable file can still be looked up; it is Open that refuses it.
    const Node& node = *static_cast<const FakeAheadListing&>(listing).fileNodes[file];
    FillDetails(node, details);
    stamp = StampOf(node, *static_cast<const FakeAheadDirectory&>(directory).node);
  }
  script.Count(AheadScript::Call::File);
  return true;
}

std::unique_ptr<InputFile> FakeFileSystem::Open(const AheadDirectory& directory,
                                                const AheadListing& listing, std::size_t file,
                                                FindRecord& details, FileStamp& stamp) {
  std::unique_ptr<InputFile> input;
  {
    // One lock covers the details, the stamp and the open, so all three describe the same state.
    // For an unreadable file the outputs stay untouched and nullptr is returned, yet the call is
    // still counted below.
    std::lock_guard lock(tree_);
    Node& node = const_cast<Node&>(*static_cast<const FakeAheadListing&>(listing).fileNodes[file]);
    if (!node.unreadable) {
      FillDetails(node, details);
      stamp = StampOf(node, *static_cast<const FakeAheadDirectory&>(directory).node);
      input = std::make_unique<StringFile>(node, tree_);
    }
  }
  script.Count(AheadScript::Call::File);
  return input;
}

void FakeFileSystem::OfferListing(std::shared_ptr<const AheadListing> listing) {
  std::lock_guard lock(tree_);
  // There is one slot: a new offer replaces one not yet taken.
  offered_ = std::move(listing);
}

bool FakeFileSystem::StampFound(const FindRecord& record, FileStamp& stamp) {
  std::lock_guard lock(tree_);
  auto* handle = dynamic_cast<FakeHandle*>(record.handle.get());
  if (handle == nullptr || handle->next == 0) return false;
  const Node* node = handle->entries[handle->next - 1].node;
  if (node == nullptr || node->directory) return false;
  // Built from the same node and directory as the stamps of LookUp and Open, so an unchanged file
  // compares equal whichever way it was reached.
  stamp = StampOf(*node, *handle->directory);
  return true;
}

// Compares directories alone: it says nothing about the file, and holds even when the search has
// delivered no entry.
bool FakeFileSystem::InStampedDirectory(const FindRecord& record, const FileStamp& stamp) {
  std::lock_guard lock(tree_);
  auto* handle = dynamic_cast<FakeHandle*>(record.handle.get());
  return handle != nullptr && stamp.plain &&
         stamp.directoryInode == std::uint64_t(reinterpret_cast<std::uintptr_t>(handle->directory));
}

}  // namespace trovix::testing
