// The time as a search reads it: how old a result or a listing read ahead is, and how far in
// the past a directory's times lie. Passed in, so that a test can age what was read ahead
// without waiting.
#pragma once

#include <chrono>

namespace trovix {

class Clock {
 public:
  virtual ~Clock() = default;
  // Monotonic time: how long ago something was made.
  virtual std::chrono::steady_clock::time_point Now() const = 0;
  // The wall clock, which file times are given in.
  virtual std::chrono::system_clock::time_point WallNow() const = 0;
};

// The machine's clocks.
class MachineClock final : public Clock {
 public:
  std::chrono::steady_clock::time_point Now() const override {
    return std::chrono::steady_clock::now();
  }
  std::chrono::system_clock::time_point WallNow() const override {
    return std::chrono::system_clock::now();
  }
  // The one every search uses unless given another.
  static const Clock& Instance() {
    static const MachineClock clock;
    return clock;
  }
};

}  // namespace trovix
