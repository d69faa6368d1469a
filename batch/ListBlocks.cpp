// The list file in blocks, and the end that a signal handler may bring at any moment.
#include "batch/ListBlocks.h"

#include <cstring>

namespace trovix {

ListBlocks::ListBlocks(OutputFile& file, void (*end)()) : file_(file), end_(end) {}

bool ListBlocks::Add(std::string_view text, std::string_view end) {
  if (failed_) return false;
  const std::size_t size = text.size() + end.size();
  const std::size_t filled = filled_.load(std::memory_order_relaxed);
  if (size > kBlockSize - filled) {
    if (!Flush()) return false;
    if (size > kBlockSize) {
      if (!ClaimForOwner()) return true;  // the program is ending
      // Both while the end waits for the owner: the piece goes out whole.
      failed_ = !file_.Write(text) || (!end.empty() && !file_.Write(end));
      ReleaseFromOwner();
      return !failed_;
    }
  }
  const std::size_t at = filled_.load(std::memory_order_relaxed);
  // Past a block that an end is writing the piece is dropped: the program ends before it
  // could be written.
  if (size > kBlockSize - at) return true;
  // An empty view may hold no pointer at all, which memcpy may not be given.
  if (!text.empty()) std::memcpy(block_.data() + at, text.data(), text.size());
  if (!end.empty()) std::memcpy(block_.data() + at + text.size(), end.data(), end.size());
  // Published whole: an end that comes now writes the piece or leaves it out, never a part.
  filled_.store(at + size, std::memory_order_release);
  return true;
}

bool ListBlocks::Flush() {
  if (failed_) return false;
  if (filled_.load(std::memory_order_relaxed) == 0) return true;
  if (!ClaimForOwner()) return true;  // the end writes what is pending
  failed_ = !file_.Write({block_.data(), filled_.load(std::memory_order_relaxed)});
  filled_.store(0, std::memory_order_relaxed);
  ReleaseFromOwner();
  return !failed_;
}

bool ListBlocks::ClaimForOwner() {
  int expected = kFree;
  return claim_.compare_exchange_strong(expected, kOwner);
}

void ListBlocks::ReleaseFromOwner() {
  claim_.store(kFree);
  // An end that found the owner writing left itself to be done now. Both sides write their
  // flag before they read the other's, so at least one of them sees the other.
  if (endWanted_.load()) EndIfFree();
}

void ListBlocks::EndFromSignal() noexcept {
  endWanted_.store(true);
  EndIfFree();
}

void ListBlocks::EndIfFree() noexcept {
  int expected = kFree;
  if (!claim_.compare_exchange_strong(expected, kEnding)) return;
  const std::size_t pending = filled_.load(std::memory_order_acquire);
  if (pending > 0) file_.Write({block_.data(), pending});
  end_();
}

}  // namespace trovix
