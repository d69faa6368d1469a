// The script of a read-ahead under test: the test decides when the workers' listings and file
// reads happen. While held, every worker waits before it takes work, holding nothing the walk
// could wait for; the test releases them and waits, on an event and with a deadline, until so
// many listings and reads have been made.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>

namespace trovix::testing {

class AheadScript {
 public:
  enum class Call { List, File };

  // The walk's thread is the one that makes the script; its own calls never wait.
  AheadScript() : walk_(std::this_thread::get_id()) {}

  void Hold() {
    std::lock_guard lock(mutex_);
    held_ = true;
  }
  void Release() {
    {
      std::lock_guard lock(mutex_);
      held_ = false;
    }
    changed_.notify_all();
  }

  // Waits until the workers have made at least `lists` listings and `files` file reads; false
  // when the deadline passed first.
  bool WaitFor(std::size_t lists, std::size_t files,
               std::chrono::seconds deadline = std::chrono::seconds(60)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, deadline, [&] { return lists_ >= lists && files_ >= files; });
  }

  // Before a worker takes work: waits while held.
  void BeforeWork() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !held_; });
  }
  // After a call of the read-ahead source: counts it, as the walk's or a worker's.
  void Count(Call call) {
    const bool onWalk = std::this_thread::get_id() == walk_;
    {
      std::lock_guard lock(mutex_);
      if (onWalk) {
        (call == Call::List ? walkLists_ : walkFiles_) += 1;
      } else {
        (call == Call::List ? lists_ : files_) += 1;
      }
    }
    changed_.notify_all();
  }

  // Calls made so far: by the workers, and by the walk itself.
  std::size_t Lists() const {
    std::lock_guard lock(mutex_);
    return lists_;
  }
  std::size_t Files() const {
    std::lock_guard lock(mutex_);
    return files_;
  }
  std::size_t WalkLists() const {
    std::lock_guard lock(mutex_);
    return walkLists_;
  }
  std::size_t WalkFiles() const {
    std::lock_guard lock(mutex_);
    return walkFiles_;
  }

 private:
  const std::thread::id walk_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool held_ = false;
  std::size_t lists_ = 0;
  std::size_t files_ = 0;
  std::size_t walkLists_ = 0;
  std::size_t walkFiles_ = 0;
};

}  // namespace trovix::testing
