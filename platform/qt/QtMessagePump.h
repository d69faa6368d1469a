// The application's message queue as the engine drains it during a search. Waiting() is
// raised by a coarse clock (a small thread ticking every few milliseconds while a search
// runs) and at once by Post; DispatchWaiting lets Qt deliver what waits and returns.
#pragma once

#include <QObject>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/MessagePump.h"

namespace trovix::qt {

class QtMessagePump final : public MessagePump {
 public:
  static constexpr std::chrono::milliseconds kTick{10};

  QtMessagePump();
  ~QtMessagePump() override;

  // Called by each pump before Qt's events are processed (the list shows its new rows,
  // the enablers run).
  std::function<void()> beforeDispatch;

  void DispatchWaiting() override;
  // Queues a call on the application's thread; the next pump runs it.
  void Post(std::function<void()> message);
  // The clock runs from StartClock to StopClock (the span of a search).
  void StartClock();
  void StopClock();
  bool ClockRunning() const { return ticker_.joinable(); }
  // Time spent dispatching so far, for the benchmarks: what the window adds to a search.
  std::chrono::nanoseconds Busy() const { return busy_; }

 private:
  void Tick();
  QObject receiver_;
  std::thread ticker_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::chrono::nanoseconds busy_{0};
};

}  // namespace trovix::qt
