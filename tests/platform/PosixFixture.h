// What the tests of the POSIX file system share: drive c on a fresh temporary tree, clocks
// read in UTC, and the entries of a find-first / find-next sequence collected.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "TempTree.h"
#include "Walk.h"
#include "platform/posix/PosixFileSystem.h"

namespace trovix::testing {

// Every entry of one find-first / find-next sequence.
inline std::vector<FindRecord> FindAll(FileSystem& fs, const std::string& path, std::uint8_t mask) {
  std::vector<FindRecord> out;
  FindRecord record;
  if (!fs.FindFirst(path, mask, record)) return out;
  do {
    FindRecord copy;
    copy.attributes = record.attributes;
    copy.time = record.time;
    copy.date = record.date;
    copy.size = record.size;
    copy.name = record.name;
    out.push_back(std::move(copy));
  } while (fs.FindNext(record));
  return out;
}

inline std::string Names(FileSystem& fs, const std::string& path, std::uint8_t mask) {
  std::string out;
  for (const FindRecord& r : FindAll(fs, path, mask)) out += r.name + "|";
  return out;
}

inline std::string Attributes(FileSystem& fs, const std::string& path, std::uint8_t mask) {
  std::ostringstream out;
  for (const FindRecord& r : FindAll(fs, path, mask)) {
    out << r.name << ":" << std::hex << int(r.attributes) << std::dec << " ";
  }
  return out.str();
}

class PosixFileSystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
  }

  // Drive c on the tree's root, crossing into other file systems as a mapped drive does.
  PosixFileSystem& Fs() {
    if (!fs_) fs_ = std::make_unique<PosixFileSystem>(std::vector<MappedDrive>{{'c', tree.root()}});
    return *fs_;
  }

  TempTree tree;

 private:
  std::unique_ptr<PosixFileSystem> fs_;
};

}  // namespace trovix::testing
