// A walk as the search engine makes it: in each directory a files pass, then a directory
// pass entering every delivered directory whose name does not begin with ".", depth first,
// each level's record alive while its subdirectories are walked.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/FileSystem.h"

namespace trovix::testing {

// The DOS paths of the files found below `start` (ending in a backslash), in walk order.
// `onEnter` is called with the depth each time a directory's passes begin.
inline std::vector<std::string> WalkFiles(FileSystem& fs, const std::string& start,
                                          const std::string& pattern,
                                          const std::function<void(std::size_t)>& onEnter = {}) {
  struct Frame {
    std::size_t dirLength = 0;
    bool pending = false;
    FindRecord record;
  };
  std::vector<std::string> files;
  std::vector<std::unique_ptr<Frame>> stack;
  std::string path = start;  // the directory being opened, ending in a backslash

  auto open = [&] {
    if (onEnter) onEnter(stack.size());
    const std::size_t dirLength = path.size();
    // One record for both passes of a directory, as the engine keeps it.
    auto frame = std::make_unique<Frame>();
    frame->dirLength = dirLength;
    FindRecord& record = frame->record;
    if (fs.FindFirst(path + pattern, kFilesMask, record)) {
      do {
        files.push_back(path.substr(0, dirLength) + record.name);
      } while (fs.FindNext(record));
    }
    if (!fs.FindFirst(path + "*.*", kDirectoriesMask, record)) return false;
    frame->pending = true;
    stack.push_back(std::move(frame));
    return true;
  };

  open();
  while (!stack.empty()) {
    Frame& frame = *stack.back();
    if (frame.pending) {
      frame.pending = false;
      const FindRecord& r = frame.record;
      if ((r.attributes & FaDirectory) && !r.name.empty() && r.name[0] != '.') {
        path.resize(frame.dirLength);
        path += r.name;
        path += '\\';
        if (open()) continue;
      }
    }
    Frame& current = *stack.back();
    if (fs.FindNext(current.record)) {
      current.pending = true;
      continue;
    }
    stack.pop_back();
  }
  return files;
}

}  // namespace trovix::testing
