// An in-memory file system for engine tests: drives of nested directories and files with
// chosen sizes, dates and contents, delivered in the same order and by the same mask rules
// as the POSIX file services. Records every find-first path it is asked for. It is a
// read-ahead source too, scripted: with descriptors to spare for it, a search reads ahead on
// it, and the test decides when the workers list and read.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "AheadScript.h"
#include "platform/FileSystem.h"
#include "platform/ReadAheadSource.h"

namespace trovix::testing {

class FakeFileSystem final : public FileSystem, public ReadAheadSource {
 public:
  struct Node {
    std::string name;
    bool directory = false;
    std::uint8_t attributes = 0;
    std::uint64_t size = 0;
    std::uint16_t date = 0;
    std::uint16_t time = 0;
    std::string content;
    bool unreadable = false;
    // Reads: the content is delivered `repeat` times over (large files without the memory),
    // at most `readChunk` bytes per read when not 0, and at most readSizes[n % size] bytes
    // by the n-th read when that list is not empty; once `failAfter` bytes have been
    // delivered (when not negative) every read fails, as after an I/O error, and is counted
    // in `failedReads`.
    std::uint64_t repeat = 1;
    std::size_t readChunk = 0;
    std::vector<std::size_t> readSizes;
    std::int64_t failAfter = -1;
    int failedReads = 0;
    std::vector<std::unique_ptr<Node>> children;
    Node* parent = nullptr;
  };

  FakeFileSystem();

  // Adds a drive; answers its root.
  Node& AddDrive(char letter);
  // Adds (or finds) the directory at a path of backslash-separated names under `drive`.
  Node& Dir(char drive, const std::string& path);
  // Adds a file in the directory at `path` ("" for the root).
  Node& File(char drive, const std::string& path, const std::string& name,
             std::string content = {});

  int currentDrive = 2;                   // c
  std::string currentDirectory = "C:\\";  // as the platform would report it
  bool currentDirectoryFails = false;
  std::vector<std::string> findFirstPaths;  // every find-first path, in order
  int foundOpens = 0;                       // files opened as the entry a find delivered
  // Reading ahead: none unless descriptors are given for it; the script of its workers; and
  // how many listings made ahead a find-first took in place of reading a directory.
  std::size_t aheadDescriptors = 0;
  AheadScript script;
  int listingsTaken = 0;
  // Changes the tree while a search may read it ahead.
  template <class Edit>
  void Change(Edit&& edit) {
    std::lock_guard lock(tree_);
    edit();
  }

  bool FindFirst(std::string_view path, std::uint8_t attributes, FindRecord& record) override;
  bool FindNext(FindRecord& record) override;
  std::vector<Drive> Drives() const override;
  int CurrentDrive() const override { return currentDrive; }
  std::optional<std::string> CurrentDirectory(std::size_t bufferSize) const override;
  std::optional<std::string> HostPath(std::string_view dosPath) const override;
  std::unique_ptr<InputFile> OpenFound(FindRecord& record) override;
  std::unique_ptr<InputFile> OpenForRead(std::string_view dosPath) override;

  std::unique_ptr<AheadDirectory> OpenDirectory(std::string_view directory) override;
  std::unique_ptr<AheadDirectory> OpenSubdirectory(const AheadDirectory& parent,
                                                   std::string_view name) override;
  std::shared_ptr<const AheadListing> List(const AheadDirectory& directory,
                                           std::string_view pattern) override;
  std::shared_ptr<const AheadListing> ListedByWalk(const FindRecord& record,
                                                   std::string_view pattern) override;
  bool LookUp(const AheadDirectory& directory, const AheadListing& listing, std::size_t file,
              FindRecord& details, FileStamp& stamp) override;
  std::unique_ptr<InputFile> Open(const AheadDirectory& directory, const AheadListing& listing,
                                  std::size_t file, FindRecord& details, FileStamp& stamp) override;
  void OfferListing(std::shared_ptr<const AheadListing> listing) override;
  bool StampFound(const FindRecord& record, FileStamp& stamp) override;
  bool InStampedDirectory(const FindRecord& record, const FileStamp& stamp) override;
  std::size_t DescriptorsToSpare() const override { return aheadDescriptors; }
  std::size_t AddressSpaceToSpare() const override { return std::size_t(-1); }
  void BeforeWork() override { script.BeforeWork(); }

  // What the last component of a path may name.
  enum class Wanted { Any, Directory, File };

  // Finds the node a DOS path names, or nullptr; components are resolved as the POSIX file
  // services resolve them.
  Node* Resolve(std::string_view dosPath, Wanted last = Wanted::Any) const;

 private:
  // The listing of `dir` for a files pass with `pattern`, as List gives it.
  std::shared_ptr<const AheadListing> ListOf(const Node* dir, std::string_view pattern);

  std::map<char, std::unique_ptr<Node>> drives_;
  // Guards the tree against the read-ahead's threads.
  mutable std::recursive_mutex tree_;
  std::shared_ptr<const AheadListing> offered_;
};

}  // namespace trovix::testing
