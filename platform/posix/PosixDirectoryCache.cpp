// The levels of a walk and the budget of descriptors they share.
#include "PosixDirectoryCache.h"

#include <algorithm>

namespace trovix {
namespace {

// Keeps directory descriptors within a budget by closing the least recently used, and brings a
// closed one back when it is needed. The pool threads the open levels on a doubly linked list,
// which Adopt enters and Close leaves. A level's fd has to be obtained through EnsureOpen before
// use, since adopting another level may have closed it.
constexpr std::size_t kMinimumDescriptorBudget = 4;

}  // namespace

DescriptorPool::DescriptorPool(std::size_t budget)
    : budget_(std::max(budget, kMinimumDescriptorBudget)) {}

void DescriptorPool::Unlink(Level& level) noexcept {
  (level.newer ? level.newer->older : newest_) = level.older;
  (level.older ? level.older->newer : oldest_) = level.newer;
  level.newer = level.older = nullptr;
}

void DescriptorPool::LinkNewest(Level& level) noexcept {
  level.older = newest_;
  level.newer = nullptr;
  (newest_ ? newest_->newer : oldest_) = &level;
  newest_ = &level;
}

void DescriptorPool::Adopt(Level& level, int fd) {
  level.fd = fd;
  level.rewind = false;
  LinkNewest(level);
  // The new level is already linked and counted here, and the loop below stops short of it, so it
  // stays open whatever the budget.
  ++open_;
  while (open_ > budget_ && oldest_ != &level) Close(*oldest_);
}

void DescriptorPool::Touch(Level& level) noexcept {
  if (newest_ == &level) return;
  Unlink(level);
  LinkNewest(level);
}

void DescriptorPool::Close(Level& level) noexcept {
  Unlink(level);
  if (level.borrowed) {
    level.borrowed.reset();
  } else {
    CloseDescriptor(level.fd);
  }
  level.fd = -1;
  --open_;
}

Level::~Level() {
  // The pool's list holds plain pointers, so the level must leave it before its memory goes.
  if (fd >= 0) pool->Close(*this);
  // Release a chain of ancestors held only by this level one by one, not recursively.
  std::shared_ptr<Level> up = std::move(parent);
  while (up && up.use_count() == 1) {
    std::shared_ptr<Level> next = std::move(up->parent);
    up.reset();
    up = std::move(next);
  }
}

std::shared_ptr<Level> Level::LiveChild(std::string_view given) {
  std::shared_ptr<Level> found;
  std::erase_if(children, [&](const Child& child) {
    if (child.level.expired()) return true;
    if (!found && child.given == given) found = child.level.lock();
    return false;
  });
  return found;
}

void Level::AddListing(const std::shared_ptr<const Listing>& listing) {
  std::erase_if(listings, [](const std::weak_ptr<const Listing>& l) { return l.expired(); });
  listings.push_back(listing);
}

bool EnsureOpen(Level& level, std::vector<Level*>& chain) {
  if (level.fd >= 0) {
    level.pool->Touch(level);
    return true;
  }
  chain.clear();
  for (Level* l = &level; l != nullptr && l->fd < 0; l = l->parent.get()) chain.push_back(l);
  // Topmost first: each openat needs the parent's descriptor, which was open already or was
  // adopted in the previous turn.
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    Level& l = **it;
    int fd;
    if (l.IsRoot()) {
      fd = ::open(l.hostName.c_str(), kLinkedDirectoryFlags);
    } else {
      // Makes the parent the newest, so that Adopt below closes other levels before it.
      l.pool->Touch(*l.parent);
      fd = ::openat(l.parent->fd, l.hostName.c_str(),
                    l.followed ? kLinkedDirectoryFlags : kDirectoryFlags);
    }
    if (fd < 0) return false;
    struct stat st {};
    // The same name may now lead to another directory; device and inode tell.
    if (::fstat(fd, &st) != 0 || st.st_dev != l.st.st_dev || st.st_ino != l.st.st_ino) {
      ::close(fd);
      return false;
    }
    l.pool->Adopt(l, fd);
  }
  return true;
}

}  // namespace trovix
