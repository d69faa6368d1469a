// The order of a search's walk, written once: which directories it enters, in which order,
// and which files each files pass delivers. The walk, the read-ahead and the tests follow it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/FileSystem.h"

namespace trovix {

// The attribute mask of a directory pass: the walk looks at no entry's details there.
inline constexpr std::uint8_t kDirectoryPassMask = kDirectoriesMask | kDetailsLater;

// Whether the walk enters an entry its directory pass delivered: a directory of a name it
// enters.
inline bool EntersDirectory(std::uint8_t attributes, std::string_view name) {
  return (attributes & FaDirectory) != 0 && EntersDirectoryNamed(name);
}

// Walks a directory and, while `steps` wants, the directories below it, depth first: in each
// directory a files pass, then a directory pass over "*.*" with the directory mask that
// enters every entry EntersDirectory takes, each one completely before the next. The files
// pass is the steps' own; the levels and their path live here, one shared buffer for all of
// them, so a level costs what its own name adds and the depth never reaches the call stack.
//
// `Steps` provides:
//   void FilesPass(std::string& directory, FindRecord& record): the files pass of the
//     directory `directory` holds (ending in a backslash). The steps may write behind it for
//     a call and must leave it as it was. `record` is the level's, used next by its
//     directory pass.
//   bool SubdirectoryPass(): asked when a files pass ends; false leaves the directory.
//   void SubdirectoryPassBegun(std::string_view directory): after its find-first, whether it
//     found an entry or not.
//   void Enter(std::string_view name): before the files pass of a subdirectory entered.
//   void Leave(): when a directory's passes are done, the starting directory's included.
//   void EntryDone(): after every entry of a directory pass (and the subtree it entered).
//   bool GoOn(): before each find-next of a directory pass; false ends the pass.
template <class Steps>
class WalkOrder {
 public:
  WalkOrder(FileSystem& fileSystem, Steps& steps) : fs_(fileSystem), steps_(steps) {}

  // Walks `directory`: drive, colon, directory part ending in a backslash.
  void Run(std::string_view directory) {
    path_.assign(directory);
    Open();
    while (!stack_.empty()) {
      Level& level = stack_.back();
      if (level.entryPending) {
        level.entryPending = false;
        const FindRecord& r = level.record;
        if (EntersDirectory(r.attributes, r.name)) {
          path_.resize(level.dirLength);
          path_ += r.name;
          path_ += '\\';
          steps_.Enter(r.name);
          if (Open()) continue;  // the subdirectory's own pass has entries to handle
        }
      }
      Level& current = stack_.back();
      steps_.EntryDone();
      if (fs_.FindNext(current.record) && steps_.GoOn()) {
        current.entryPending = true;
        continue;
      }
      stack_.pop_back();
      steps_.Leave();
    }
  }

 private:
  struct Level {
    std::size_t dirLength = 0;
    bool entryPending = false;
    FindRecord record;
  };

  // Starts the directory path_ names: its files pass, then the first entry of its directory
  // pass. True when a level was pushed with that entry still to handle; otherwise the
  // directory is done. Both passes use the level's one record, so the file system may reuse
  // what the first read for the second.
  bool Open() {
    const std::size_t dirLength = path_.size();
    Level level;
    steps_.FilesPass(path_, level.record);
    if (steps_.SubdirectoryPass()) {
      level.dirLength = dirLength;
      path_ += kAllFiles;
      const bool found = fs_.FindFirst(path_, kDirectoryPassMask, level.record);
      path_.resize(dirLength);
      steps_.SubdirectoryPassBegun(path_);
      if (found) {
        level.entryPending = true;
        stack_.push_back(std::move(level));
        return true;
      }
    }
    steps_.Leave();
    return false;
  }

  FileSystem& fs_;
  Steps& steps_;
  std::string path_;  // directory part of the level being opened, ending in a backslash
  std::vector<Level> stack_;
};

}  // namespace trovix
