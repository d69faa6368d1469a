// A clock a test moves by hand: what was read ahead ages by exactly as much as the test says,
// and a tree counts as old as the test makes it, with no wait. Any thread may read it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

#include "platform/Clock.h"

namespace trovix::testing {

class TestClock final : public Clock {
 public:
  // Starts at the machine's times, so that file times written now lie where they would.
  TestClock()
      : steady_(std::chrono::steady_clock::now().time_since_epoch().count()),
        wall_(std::chrono::system_clock::now().time_since_epoch().count()) {}

  std::chrono::steady_clock::time_point Now() const override {
    return std::chrono::steady_clock::time_point(
        std::chrono::steady_clock::duration(steady_.load()));
  }
  std::chrono::system_clock::time_point WallNow() const override {
    return std::chrono::system_clock::time_point(std::chrono::system_clock::duration(wall_.load()));
  }

  // Moves both clocks on.
  void Advance(std::chrono::nanoseconds by) {
    steady_ += std::chrono::duration_cast<std::chrono::steady_clock::duration>(by).count();
    wall_ += std::chrono::duration_cast<std::chrono::system_clock::duration>(by).count();
  }

 private:
  std::atomic<std::chrono::steady_clock::rep> steady_;
  std::atomic<std::chrono::system_clock::rep> wall_;
};

}  // namespace trovix::testing
