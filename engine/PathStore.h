// The full paths behind the entries of the Files found list. An entry's item data is the
// index of its file's path here; indexes never change until the next flush.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace trovix {

class PathStore {
 public:
  static constexpr std::size_t kInitialSlots = 6;
  static constexpr std::size_t kGrowthStep = 5;

  // What the store keeps: the paths, or only how many were added, for a front end that never
  // acts on a listed file and whose memory must not grow with the list.
  enum class Keeping { Paths, CountOnly };
  explicit PathStore(Keeping keeping = Keeping::Paths) : keepPaths_(keeping == Keeping::Paths) {}

  // Number of paths stored since the last flush; also the index the next path takes.
  std::size_t Count() const noexcept { return count_; }
  // Slots of the store: 6 at start, 5 more whenever full, never fewer after a flush.
  std::size_t Slots() const noexcept { return slots_; }
  // Stores a copy of `path` at index Count(); false when memory runs out (nothing stored).
  bool Add(std::string_view path);
  // The path at `index`; empty when there is none or only the count is kept.
  std::string_view At(std::size_t index) const noexcept;
  // Deletes every path; the slots stay.
  void Flush() noexcept;

 private:
  // One arena for all paths: no allocation per path, and memory proportional to the text.
  std::string text_;
  std::vector<std::size_t> offsets_;
  std::size_t count_ = 0;
  std::size_t slots_ = kInitialSlots;
  bool keepPaths_ = true;
};

}  // namespace trovix
