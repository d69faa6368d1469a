// The message pump over Qt's event loop.
#include "platform/qt/QtMessagePump.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QLoggingCategory>
#include <algorithm>
#include <cerrno>

namespace trovix::qt {
namespace {

Q_LOGGING_CATEGORY(lcPump, "trovix.pump", QtWarningMsg)

double Ms(std::chrono::nanoseconds d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

// A function of a library the program has loaded already (Qt's X and D-Bus layers bring
// them), or none; the program does not link them itself.
template <class Function>
Function* Loaded(const char* library, const char* name) {
  void* handle = ::dlopen(library, RTLD_LAZY | RTLD_NOLOAD);
  if (!handle) return nullptr;
  void* function = ::dlsym(handle, name);
  ::dlclose(handle);  // still loaded: Qt holds it
  return reinterpret_cast<Function*>(function);
}

// The accessibility bridge's connection to the AT-SPI bus, named "a11y" by Qt.
int AccessibilityBusDescriptor() {
  const QDBusConnection bus(QStringLiteral("a11y"));
  if (!bus.isConnected() || !bus.internalPointer()) return -1;
  using GetSocket = unsigned(void*, int*);  // dbus_connection_get_socket
  auto* get = Loaded<GetSocket>("libdbus-1.so.3", "dbus_connection_get_socket");
  int fd = -1;
  return get && get(bus.internalPointer(), &fd) ? fd : -1;
}

}  // namespace

std::vector<int> InputDescriptors() {
  const int fd = AccessibilityBusDescriptor();
  return fd >= 0 ? std::vector<int>{fd} : std::vector<int>{};
}

QtMessagePump::QtMessagePump() = default;

QtMessagePump::~QtMessagePump() {
  StopClock();
}

void QtMessagePump::DispatchWaiting() {
  const auto start = std::chrono::steady_clock::now();
  SetWaiting(false);
  if (beforeDispatch) beforeDispatch();
  QCoreApplication::processEvents(QEventLoop::AllEvents);
  dispatches_.fetch_add(1, std::memory_order_release);
  if (awaited_.load(std::memory_order_acquire)) {
    std::lock_guard lock(mutex_);
    wake_.notify_all();
  }
  const auto end = std::chrono::steady_clock::now();
  busy_ += end - start;
  if (ticker_.joinable()) {
    NoteStall(end);
    lastDispatched_ = end;
  }
}

void QtMessagePump::NoteStall(std::chrono::steady_clock::time_point end) {
  if (end - lastDispatched_ <= longestStall_) return;
  longestStall_ = end - lastDispatched_;
  longestStallEnded_ = end;
}

void QtMessagePump::Post(std::function<void()> message) {
  QMetaObject::invokeMethod(&receiver_, std::move(message), Qt::QueuedConnection);
  SetWaiting(true);
}

void QtMessagePump::StartClock() {
  if (ticker_.joinable()) return;
  StartClock(InputDescriptors());
}

void QtMessagePump::StartClock(std::vector<int> descriptors) {
  if (ticker_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    stop_ = false;
  }
  if (::pipe2(stopPipe_, O_CLOEXEC | O_NONBLOCK) != 0) stopPipe_[0] = stopPipe_[1] = -1;
  clockStarted_ = lastDispatched_ = std::chrono::steady_clock::now();
  longestStall_ = {};
  longestStallEnded_ = clockStarted_;
  dispatchesAtStart_ = dispatches_.load(std::memory_order_relaxed);
  busyAtStart_ = busy_;
  ticker_ = std::thread([this, descriptors = std::move(descriptors)] { Tick(descriptors); });
  // What the search changed as it began (the list cleared, "Working") is shown at its first
  // step, not a tick later.
  SetWaiting(true);
}

void QtMessagePump::StopClock() {
  if (!ticker_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  if (stopPipe_[1] >= 0) {
    const char byte = 0;
    while (::write(stopPipe_[1], &byte, 1) < 0 && errno == EINTR) {
    }
  }
  ticker_.join();
  for (int& fd : stopPipe_) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  const auto end = std::chrono::steady_clock::now();
  NoteStall(end);
  qCDebug(lcPump,
          "clock ran %.1f ms: %u dispatches, %.1f ms in them, longest stall %.1f ms (ended at "
          "%.1f ms)",
          Ms(end - clockStarted_), dispatches_.load(std::memory_order_relaxed) - dispatchesAtStart_,
          Ms(busy_ - busyAtStart_), Ms(longestStall_), Ms(longestStallEnded_ - clockStarted_));
}

void QtMessagePump::WaitForDispatch(unsigned seen, std::chrono::microseconds most) {
  std::unique_lock lock(mutex_);
  awaited_.store(true, std::memory_order_release);
  wake_.wait_for(lock, most,
                 [&] { return stop_ || dispatches_.load(std::memory_order_acquire) != seen; });
  awaited_.store(false, std::memory_order_relaxed);
}

// Sleeps in poll on the stop pipe and the input descriptors: the flag goes up at each tick
// and whenever input arrives. Input stays readable until Qt's reader takes it, so after
// raising the flag for it the thread waits for the pump (or an eager tick) before it looks
// again. A descriptor that hangs up or fails is watched no longer.
void QtMessagePump::Tick(std::vector<int> descriptors) {
  std::vector<pollfd> fds;
  fds.push_back({stopPipe_[0], POLLIN, 0});
  for (int fd : descriptors) fds.push_back({fd, POLLIN, 0});
  auto eagerUntil = std::chrono::steady_clock::time_point{};
  auto briskUntil = eagerUntil;
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    const std::chrono::nanoseconds timeout = now < eagerUntil   ? kEagerTick
                                             : now < briskUntil ? kBriskTick
                                                                : kTick;
    const timespec wait{time_t(timeout.count() / 1'000'000'000),
                        long(timeout.count() % 1'000'000'000)};
    const unsigned seen = dispatches_.load(std::memory_order_acquire);
    const int ready = ::ppoll(fds.data(), fds.size(), &wait, nullptr);
    {
      std::lock_guard lock(mutex_);
      if (stop_) return;
    }
    bool input = false;
    if (ready > 0) {
      for (std::size_t i = 1; i < fds.size(); ++i) {
        if (fds[i].revents & (POLLHUP | POLLERR | POLLNVAL)) {
          fds[i].fd = -1;  // poll passes over a negative descriptor
        } else if (fds[i].revents & POLLIN) {
          input = true;
        }
      }
    }
    SetWaiting(true);
    if (input) {
      inputsSeen_.fetch_add(1, std::memory_order_relaxed);
      const auto at = std::chrono::steady_clock::now();
      eagerUntil = at + kEagerSpan;
      briskUntil = at + kBriskSpan;
      WaitForDispatch(seen, kEagerTick);
    }
  }
}

}  // namespace trovix::qt
