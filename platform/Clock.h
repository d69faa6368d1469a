// The time as a search reads it: how old a result or a listing read ahead is, and how far in
// the past a directory's times lie. Passed in, so that a test can age what was read ahead
// without waiting.
#pragma once

#include <time.h>

#include <chrono>

namespace trovix {

class Clock {
 public:
  virtual ~Clock() = default;
  // Monotonic time: how long ago something was made.
  virtual std::chrono::steady_clock::time_point Now() const = 0;
  // The wall clock, which file times are given in.
  virtual std::chrono::system_clock::time_point WallNow() const = 0;
  // How far Now() may lag behind the true time: an age it measures may be short by this much.
  virtual std::chrono::nanoseconds Lag() const { return {}; }
};

// The machine's clocks. The walk reads the monotonic time for every file it takes from the
// read-ahead, so it reads the clock the kernel keeps at each tick, which costs a tenth of a
// precise reading, when its ticks are fine enough; an age is then short by a tick at most.
class MachineClock final : public Clock {
 public:
  MachineClock() {
    timespec resolution{};
    if (::clock_getres(CLOCK_MONOTONIC_COARSE, &resolution) == 0 && resolution.tv_sec == 0 &&
        resolution.tv_nsec <= kCoarsest.count()) {
      lag_ = std::chrono::nanoseconds(resolution.tv_nsec);
    }
  }
  std::chrono::steady_clock::time_point Now() const override {
    timespec now{};
    if (lag_.count() == 0 || ::clock_gettime(CLOCK_MONOTONIC_COARSE, &now) != 0) {
      return std::chrono::steady_clock::now();
    }
    // The same clock as steady_clock's, read at the last tick.
    return std::chrono::steady_clock::time_point(
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec)));
  }
  std::chrono::nanoseconds Lag() const override { return lag_; }
  std::chrono::system_clock::time_point WallNow() const override {
    return std::chrono::system_clock::now();
  }
  // The one every search uses unless given another.
  static const Clock& Instance() {
    static const MachineClock clock;
    return clock;
  }

 private:
  // The coarsest tick read instead of the precise clock.
  static constexpr std::chrono::nanoseconds kCoarsest{std::chrono::milliseconds(10)};
  std::chrono::nanoseconds lag_{};  // zero: the precise clock is read
};

}  // namespace trovix
