// The message pump over Qt's event loop.
#include "platform/qt/QtMessagePump.h"

#include <QCoreApplication>

namespace trovix::qt {

QtMessagePump::QtMessagePump() = default;

QtMessagePump::~QtMessagePump() {
  StopClock();
}

void QtMessagePump::DispatchWaiting() {
  const auto start = std::chrono::steady_clock::now();
  SetWaiting(false);
  if (beforeDispatch) beforeDispatch();
  QCoreApplication::processEvents(QEventLoop::AllEvents);
  busy_ += std::chrono::steady_clock::now() - start;
}

void QtMessagePump::Post(std::function<void()> message) {
  QMetaObject::invokeMethod(&receiver_, std::move(message), Qt::QueuedConnection);
  SetWaiting(true);
}

void QtMessagePump::StartClock() {
  if (ticker_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    stop_ = false;
  }
  ticker_ = std::thread([this] { Tick(); });
}

void QtMessagePump::StopClock() {
  if (!ticker_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  ticker_.join();
}

void QtMessagePump::Tick() {
  std::unique_lock lock(mutex_);
  while (!wake_.wait_for(lock, kTick, [this] { return stop_; })) SetWaiting(true);
}

}  // namespace trovix::qt
