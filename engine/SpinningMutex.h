// A mutex for locks held a few hundred nanoseconds by many threads at once: it spins a while
// before it sleeps, so that a thread finding it held does not pay for sleeping and being woken.
#pragma once

#include <atomic>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace trovix {

// Meets the standard's Lockable requirements (for std::lock_guard, std::unique_lock and
// std::condition_variable_any). A thread that finds it held looks again for a while, as its
// holder soon lets go; a sleeping thread costs its waker a system call and tens of
// microseconds on a virtual machine before it runs again, more than most holds last.
class SpinningMutex {
 public:
  // `spins`: how many times a thread finding it held looks again before it sleeps.
  explicit SpinningMutex(int spins = kSpins) : spins_(spins) {}
  SpinningMutex(const SpinningMutex&) = delete;
  SpinningMutex& operator=(const SpinningMutex&) = delete;

  void lock() {
    int seen = kFree;
    if (state_.compare_exchange_weak(seen, kHeld, std::memory_order_acquire)) return;
    for (int i = 0; i < spins_; ++i) {
      Pause();
      seen = state_.load(std::memory_order_relaxed);
      if (seen == kFree && state_.compare_exchange_weak(seen, kHeld, std::memory_order_acquire)) {
        return;
      }
    }
    // Asleep until the holder lets go; whoever takes it from here on marks it as waited for,
    // so that its unlock wakes the next sleeper.
    while (state_.exchange(kWaitedFor, std::memory_order_acquire) != kFree) {
      state_.wait(kWaitedFor, std::memory_order_relaxed);
    }
  }

  bool try_lock() {
    int seen = kFree;
    return state_.compare_exchange_strong(seen, kHeld, std::memory_order_acquire);
  }

  void unlock() {
    if (state_.exchange(kFree, std::memory_order_release) == kWaitedFor) state_.notify_one();
  }

 private:
  static constexpr int kFree = 0, kHeld = 1, kWaitedFor = 2;
  // About ten microseconds of looking: more than a hold lasts, less than a sleep costs.
  static constexpr int kSpins = 1000;

  static void Pause() {
#if defined(__SSE2__)
    _mm_pause();
#endif
  }

  const int spins_;
  std::atomic<int> state_{kFree};
};

}  // namespace trovix
