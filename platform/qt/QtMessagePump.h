// The application's message queue as the engine drains it during a search. Waiting() is
// raised by a coarse clock (a small thread ticking every few milliseconds while a search
// runs), at once by Post, and as soon as the window system's connection or the
// accessibility bus has input waiting, which the clock's thread watches; DispatchWaiting
// lets Qt deliver what waits and returns.
#pragma once

#include <QObject>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/MessagePump.h"

namespace trovix::qt {

// The descriptors of the program's connections whose input means a message is on its way:
// the X server's and the accessibility bus's, where the program has them.
std::vector<int> InputDescriptors();

class QtMessagePump final : public MessagePump {
 public:
  static constexpr std::chrono::milliseconds kTick{10};
  // After input the clock ticks faster for a while: Qt's own threads read the connections
  // and hand the messages on a moment later (eager ticks catch that moment), and a screen
  // reader's requests come in runs (brisk ticks).
  static constexpr std::chrono::microseconds kEagerTick{50};
  static constexpr std::chrono::milliseconds kEagerSpan{3};
  static constexpr std::chrono::milliseconds kBriskTick{1};
  static constexpr std::chrono::milliseconds kBriskSpan{25};

  QtMessagePump();
  ~QtMessagePump() override;

  // Called by each pump before Qt's events are processed (the list shows its new rows,
  // the enablers run).
  std::function<void()> beforeDispatch;

  void DispatchWaiting() override;
  // Queues a call on the application's thread; the next pump runs it.
  void Post(std::function<void()> message);
  // The clock runs from StartClock to StopClock (the span of a search). It watches
  // `descriptors` for input; by default InputDescriptors().
  void StartClock();
  void StartClock(std::vector<int> descriptors);
  void StopClock();
  bool ClockRunning() const { return ticker_.joinable(); }
  // Time spent dispatching so far, for the benchmarks: what the window adds to a search.
  std::chrono::nanoseconds Busy() const { return busy_; }
  // Times the clock's thread saw input waiting, for the tests.
  unsigned InputsSeen() const { return inputsSeen_.load(std::memory_order_relaxed); }

 private:
  void Tick(std::vector<int> descriptors);
  // Waits until the pump has run since `seen`, or `most` has passed, or the clock stops.
  void WaitForDispatch(unsigned seen, std::chrono::microseconds most);
  QObject receiver_;
  std::thread ticker_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  int stopPipe_[2] = {-1, -1};  // written once to end the clock thread's wait
  std::atomic<unsigned> dispatches_{0};
  std::atomic<bool> awaited_{false};  // the clock thread waits for the next dispatch
  std::atomic<unsigned> inputsSeen_{0};
  std::chrono::nanoseconds busy_{0};
};

}  // namespace trovix::qt
