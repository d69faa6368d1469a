// A file system and read-ahead source that passes every call on to another, under a script:
// the workers' listings and file reads happen when the test lets them, and a test may act at
// a chosen find-first of the walk. Lets the tests force races on real files.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "AheadScript.h"
#include "platform/FileSystem.h"
#include "platform/ReadAheadSource.h"

namespace trovix::testing {

template <class Inner>
class ScriptedSource final : public FileSystem, public ReadAheadSource {
 public:
  // Keeps a reference only, so the inner source must outlive this object. It has to offer the
  // calls of both interfaces, as nearly all of them are passed on.
  explicit ScriptedSource(Inner& inner) : inner_(inner) {}

  AheadScript script;
  // Called on the walk's thread before each of its find-firsts, with the path and mask.
  std::function<void(std::string_view, std::uint8_t)> beforeFindFirst;
  // Called on a worker's thread as it begins each listing, before it reads anything.
  std::function<void()> workerListing;
  // What RoundTrips answers: every call taken as a round trip.
  bool roundTrips = false;
  // Called on the calling thread before each look-up or opening of a listing's file, with the
  // file's name: a test may hold a worker there, as a drive that does not answer would.
  std::function<void(std::string_view)> beforeFile;

  bool FindFirst(std::string_view path, std::uint8_t attributes, FindRecord& record) override {
    // Runs before the inner source looks at the directory, so a change the hook makes to the tree
    // is in place when the search begins. An empty hook is skipped.
    if (beforeFindFirst) beforeFindFirst(path, attributes);
    return inner_.FindFirst(path, attributes, record);
  }
  // The record's handle was made by the inner source, so the search has to be continued there.
  bool FindNext(FindRecord& record) override { return inner_.FindNext(record); }
  bool CompleteRecord(FindRecord& record) override { return inner_.CompleteRecord(record); }
  std::unique_ptr<InputFile> OpenFound(FindRecord& record) override {
    return inner_.OpenFound(record);
  }
  std::vector<Drive> Drives() const override { return inner_.Drives(); }
  int CurrentDrive() const override { return inner_.CurrentDrive(); }
  std::optional<std::string> CurrentDirectory(std::size_t bufferSize) const override {
    return inner_.CurrentDirectory(bufferSize);
  }
  std::optional<std::string> HostPath(std::string_view dosPath) const override {
    return inner_.HostPath(dosPath);
  }
  std::unique_ptr<InputFile> OpenForRead(std::string_view dosPath) override {
    return inner_.OpenForRead(dosPath);
  }

  std::unique_ptr<AheadDirectory> OpenDirectory(std::string_view directory) override {
    return inner_.OpenDirectory(directory);
  }
  std::unique_ptr<AheadDirectory> OpenSubdirectory(const AheadDirectory& parent,
                                                   std::string_view name) override {
    return inner_.OpenSubdirectory(parent, name);
  }
  std::shared_ptr<const AheadListing> List(const AheadDirectory& directory,
                                           std::string_view pattern) override {
    if (workerListing && std::this_thread::get_id() != walk_) workerListing();
    auto listing = inner_.List(directory, pattern);
    script.Count(AheadScript::Call::List);
    return listing;
  }
  bool LookUp(const AheadDirectory& directory, const AheadListing& listing, std::size_t file,
              FindRecord& details, FileStamp& stamp) override {
    if (beforeFile) beforeFile(listing.files[file]);
    const bool looked = inner_.LookUp(directory, listing, file, details, stamp);
    script.Count(AheadScript::Call::File);
    return looked;
  }
  std::unique_ptr<InputFile> Open(const AheadDirectory& directory, const AheadListing& listing,
                                  std::size_t file, FindRecord& details,
                                  FileStamp& stamp) override {
    if (beforeFile) beforeFile(listing.files[file]);
    auto input = inner_.Open(directory, listing, file, details, stamp);
    script.Count(AheadScript::Call::File);
    return input;
  }
  void OfferListing(std::shared_ptr<const AheadListing> listing) override {
    inner_.OfferListing(std::move(listing));
  }
  std::shared_ptr<const AheadListing> ListedByWalk(const FindRecord& record,
                                                   std::string_view pattern) override {
    // The walk's own listing of the directory, counted as one the walk made.
    auto listing = inner_.ListedByWalk(record, pattern);
    if (listing) script.Count(AheadScript::Call::List);
    return listing;
  }
  void OfferTrustedListing(std::shared_ptr<const AheadListing> listing,
                           std::shared_ptr<const AheadDirectory> directory,
                           const ListingTrust& trust) override {
    inner_.OfferTrustedListing(std::move(listing), std::move(directory), trust);
  }
  bool StampFound(const FindRecord& record, FileStamp& stamp) override {
    return inner_.StampFound(record, stamp);
  }
  bool InStampedDirectory(const FindRecord& record, const FileStamp& stamp) override {
    return inner_.InStampedDirectory(record, stamp);
  }
  bool RoundTrips(std::string_view) override { return roundTrips; }
  bool StillLists(const AheadDirectory& directory, const AheadListing& listing) override {
    return inner_.StillLists(directory, listing);
  }
  std::size_t DescriptorsToSpare() const override { return inner_.DescriptorsToSpare(); }
  std::size_t AddressSpaceToSpare() const override { return inner_.AddressSpaceToSpare(); }
  void BeforeWork() override { script.BeforeWork(); }
  bool OwnResourcesForOpen() override { return inner_.OwnResourcesForOpen(); }
  void WorkersEnded() override { inner_.WorkersEnded(); }

 private:
  Inner& inner_;
  const std::thread::id walk_ = std::this_thread::get_id();  // the thread that made it
};

}  // namespace trovix::testing
