// The application's message queue as the engine drains it between the steps of a search.
// Waiting() is one relaxed load, so a pump with nothing waiting costs a few nanoseconds.
#pragma once

#include <atomic>

namespace trovix {

class MessagePump {
 public:
  virtual ~MessagePump() = default;

  // True when a message may be waiting. Implementations set the flag from wherever messages
  // arrive (a post, a timer signal, a periodic check) and clear it in DispatchWaiting.
  bool Waiting() const noexcept { return waiting_.load(std::memory_order_relaxed); }

  // Removes and dispatches every waiting message, then returns without waiting.
  virtual void DispatchWaiting() = 0;
  // The same, while the search is held in the middle of one of its steps (waiting for another
  // thread's work) rather than between two: a pump that acts at chosen steps, as a test's
  // does, tells the two apart.
  virtual void DispatchWaitingMidStep() { DispatchWaiting(); }

 protected:
  void SetWaiting(bool waiting) noexcept { waiting_.store(waiting, std::memory_order_relaxed); }

 private:
  std::atomic<bool> waiting_{false};
  static_assert(std::atomic<bool>::is_always_lock_free, "set from signal handlers");
};

}  // namespace trovix
