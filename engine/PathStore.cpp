// The path store.
#include "engine/PathStore.h"

#include <new>

namespace trovix {

bool PathStore::Add(std::string_view path) {
  if (keepPaths_) {
    const std::size_t oldSize = text_.size();
    try {
      text_.append(path);
      offsets_.push_back(oldSize);
    } catch (const std::bad_alloc&) {
      text_.resize(oldSize);
      return false;
    }
  }
  ++count_;
  // The slot count follows the growth rule; the arena underneath grows geometrically so
  // that storing n paths stays linear.
  while (count_ > slots_) slots_ += kGrowthStep;
  return true;
}

std::string_view PathStore::At(std::size_t index) const noexcept {
  if (index >= offsets_.size()) return {};
  const std::size_t begin = offsets_[index];
  const std::size_t end = index + 1 < offsets_.size() ? offsets_[index + 1] : text_.size();
  return std::string_view(text_).substr(begin, end - begin);
}

void PathStore::Flush() noexcept {
  text_.clear();
  offsets_.clear();
  count_ = 0;
}

}  // namespace trovix
