// The list file of trovix-search on its way out, in blocks of up to 64 KiB that a signal
// handler may write at the end.
//
// Whole pieces (the header, one entry's line) gather in the block, written in one go when
// the next piece does not fit or the owner flushes. A signal handler may end the program at
// any moment, on any thread: it writes what is pending, allocating and locking nothing, and
// no byte goes out twice.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <string_view>

#include "platform/ActionServices.h"

namespace trovix {

class ListBlocks {
 public:
  static constexpr std::size_t kBlockSize = 64 * 1024;

  // Every write goes to `file`. `end` ends the program once EndFromSignal has been called
  // and what was pending has been written; it is called on the handler's thread, or on the
  // owner's when the handler came while the owner was writing.
  ListBlocks(OutputFile& file, void (*end)());
  ListBlocks(const ListBlocks&) = delete;
  ListBlocks& operator=(const ListBlocks&) = delete;

  // Adds one piece, whole: what is pending is written first when the piece does not fit,
  // and a piece longer than a block is then written on its own. The piece is `text` and then
  // `end` (a line and its line end, say), taken as one. False once a write has failed;
  // nothing more is written after that.
  bool Add(std::string_view text, std::string_view end = {});
  // Writes what is pending. False once a write has failed.
  bool Flush();

  // For a signal handler: writes what is pending and calls `end`. While the owner is
  // writing, both are left to it, to be done as soon as its write returns, so that a write
  // cut short is neither repeated nor lost. Only the pieces whose Add has returned are sure
  // to be written.
  void EndFromSignal() noexcept;

 private:
  // Who may write to the file and reset the block: nobody, the owner (in Flush and Add), or
  // the end, which keeps it for good.
  enum : int { kFree, kOwner, kEnding };

  bool ClaimForOwner();
  void ReleaseFromOwner();
  void EndIfFree() noexcept;

  OutputFile& file_;
  void (*end_)();
  std::atomic<int> claim_{kFree};
  std::atomic<bool> endWanted_{false};
  // Bytes of the block holding whole pieces: what the end writes. Only the owner changes it.
  std::atomic<std::size_t> filled_{0};
  bool failed_ = false;
  std::array<char, kBlockSize> block_;
};

}  // namespace trovix
