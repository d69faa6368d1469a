// A walk as the search engine makes it, through its own walk order, collecting the files each
// files pass delivers.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "engine/WalkOrder.h"
#include "platform/FileSystem.h"

namespace trovix::testing {

// The DOS paths of the files found below `start` (ending in a backslash), in walk order.
// `onEnter` is called with the depth each time a directory's passes begin.
inline std::vector<std::string> WalkFiles(FileSystem& fs, const std::string& start,
                                          const std::string& pattern,
                                          const std::function<void(std::size_t)>& onEnter = {}) {
  struct Collect {
    FileSystem& fs;
    const std::string& pattern;
    const std::function<void(std::size_t)>& onEnter;
    std::vector<std::string> files;
    std::size_t depth = 0;

    void FilesPass(std::string& directory, FindRecord& record) {
      if (onEnter) onEnter(depth);
      const std::size_t dirLength = directory.size();
      directory += pattern;
      const bool found = fs.FindFirst(directory, kFilesMask, record);
      directory.resize(dirLength);
      if (!found) return;
      do {
        files.push_back(directory + record.name);
      } while (fs.FindNext(record));
    }
    bool SubdirectoryPass() { return true; }
    void SubdirectoryPassBegun(std::string_view) {}
    void Enter(std::string_view) { ++depth; }
    void Leave() { --depth; }
    void EntryDone() {}
    bool GoOn() { return true; }
  };
  Collect collect{fs, pattern, onEnter, {}};
  WalkOrder<Collect> order(fs, collect);
  order.Run(start);
  return std::move(collect.files);
}

}  // namespace trovix::testing
