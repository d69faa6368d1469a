// The application's message queue as the engine drains it during a search. Waiting() is
// raised by a coarse clock (a small thread ticking every few milliseconds while a search
// runs), at once by Post, and as soon as the accessibility bus has input waiting, which the
// clock's thread watches; DispatchWaiting lets Qt deliver what waits and returns.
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

// The descriptors of the program's connections whose input means a request is on its way
// that should be answered before the next tick: the accessibility bus's, where the program
// has it. A screen reader walks the window with one request after another, each waiting for
// the answer before the next, so a tick per request would make its walk crawl. The window
// system's connection is not watched: most of what comes in on it answers the window's own
// drawing, and a pump woken by that answer draws again, so the window would pump once per
// step of the search; keys and clicks wait at most one tick, well within a frame.
std::vector<int> InputDescriptors();

class QtMessagePump final : public MessagePump {
 public:
  static constexpr std::chrono::milliseconds kTick{10};
  // After input the clock ticks faster for a while: Qt's own threads read the connections
  // and hand the messages on a moment later (eager ticks catch that moment), and a screen
  // reader's requests come one after another, each sent once the last is answered, for as long
  // as its walk lasts (eager ticks), and in runs (brisk ticks).
  static constexpr std::chrono::microseconds kEagerTick{50};
  static constexpr std::chrono::milliseconds kEagerSpan{25};
  static constexpr std::chrono::milliseconds kBriskTick{1};
  static constexpr std::chrono::milliseconds kBriskSpan{100};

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
  // The longest the event loop went unserved while the clock ran: from the end of one
  // dispatch (or the clock's start) to the end of the next. A key pressed in that span is
  // answered no later. Reset by StartClock; logged with the other figures by StopClock under
  // the category "trovix.pump" (QT_LOGGING_RULES="trovix.pump.debug=true").
  std::chrono::nanoseconds LongestStall() const { return longestStall_; }
  unsigned Dispatches() const { return dispatches_.load(std::memory_order_relaxed); }
  // Times the clock's thread saw input waiting, for the tests.
  unsigned InputsSeen() const { return inputsSeen_.load(std::memory_order_relaxed); }

 private:
  void Tick(std::vector<int> descriptors);
  // Waits until the pump has run since `seen`, or `most` has passed, or the clock stops.
  void WaitForDispatch(unsigned seen, std::chrono::microseconds most);
  // Keeps the span since the last dispatch when it is the longest yet.
  void NoteStall(std::chrono::steady_clock::time_point end);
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
  std::chrono::steady_clock::time_point clockStarted_{};
  std::chrono::steady_clock::time_point lastDispatched_{};  // while the clock runs
  std::chrono::nanoseconds longestStall_{0};
  std::chrono::steady_clock::time_point longestStallEnded_{};
  unsigned dispatchesAtStart_ = 0;
  std::chrono::nanoseconds busyAtStart_{0};
};

}  // namespace trovix::qt
