// The headless controls and message queue.
#include "platform/headless/Headless.h"

#include <signal.h>
#include <sys/time.h>

#include <algorithm>
#include <atomic>

#include "platform/dos/AsciiCase.h"

namespace trovix {
namespace {

// Set from signal handlers, read by the pump.
std::atomic<bool> gTimerDue{false};
// Both flags are process-wide and taken with exchange in Dispatch, so several signals arriving
// between two pumps count as one.
std::atomic<bool> gSignalled{false};
// The window the handlers raise: the one that last called UseRealTimeTimer or HandleSignal, or
// null once that window is gone.
std::atomic<HeadlessWindow*> gSignalWindow{nullptr};

void RaiseWaiting() {
  if (HeadlessWindow* window = gSignalWindow.load(std::memory_order_relaxed)) {
    window->RaiseFromSignal();
  }
}

void OnAlarm(int) {
  // The flag goes first, so that a pump on the interrupted thread that is told something waits
  // also finds what.
  gTimerDue.store(true, std::memory_order_relaxed);
  RaiseWaiting();
}

void OnSignal(int) {
  gSignalled.store(true, std::memory_order_relaxed);
  RaiseWaiting();
}

}  // namespace

// Measures the first line only, without its newline: "ab\ncd" gives 2.
int HeadlessEdit::LineLength() const {
  const auto newline = text.find('\n');
  return int(newline == std::string::npos ? text.size() : newline);
}

int HeadlessEdit::Find(std::string_view needle) const {
  const std::size_t at = FindIgnoringAsciiCase(text, needle);
  return at == std::string_view::npos ? -1 : int(at);
}

// bufferSize counts a terminator, as for a C buffer: with 5, "abcdef" gives "abcd". Zero is
// answered first because bufferSize - 1 would wrap round and let the whole line through.
std::string HeadlessEdit::GetLine(std::size_t bufferSize) const {
  if (bufferSize == 0) return {};
  const std::size_t length = std::size_t(LineLength());
  return text.substr(0, std::min(length, bufferSize - 1));
}

int HeadlessList::AddString(std::string_view text) {
  items_.push_back({std::string(text), false});
  return int(items_.size()) - 1;
}

std::string HeadlessList::GetString(int index) const {
  return index >= 0 && index < Count() ? items_[std::size_t(index)].text : std::string();
}

std::vector<int> HeadlessList::GetSelIndexes(int maxCount) const {
  std::vector<int> selected;
  for (int i = 0; i < Count() && int(selected.size()) < maxCount; ++i) {
    if (items_[std::size_t(i)].selected) selected.push_back(i);
  }
  return selected;
}

bool HeadlessList::GetSel(int index) const {
  return index >= 0 && index < Count() && items_[std::size_t(index)].selected;
}

void HeadlessList::SetSel(int index, bool select) {
  if (index >= 0 && index < Count()) items_[std::size_t(index)].selected = select;
}

// The strings lie end to end in text_, and an entry holds where its own begins: after "ab", "cde"
// gets offset 2 and length 3. The entry must be made before the append, while text_.size() is
// still that offset. A full list answers -1 and stays as it was.
int HeadlessResultList::AddString(std::string_view text) {
  if (entries_.size() >= capacity_) return -1;
  entries_.push_back({text_.size(), text.size(), 0});
  text_.append(text);
  return int(entries_.size()) - 1;
}

std::string HeadlessResultList::GetString(int index) const {
  if (index < 0 || index >= Count()) return {};
  const Entry& e = entries_[std::size_t(index)];
  return text_.substr(e.offset, e.length);
}

int HeadlessResultList::GetStringLength(int index) const {
  return index >= 0 && index < Count() ? int(entries_[std::size_t(index)].length) : -1;
}

void HeadlessResultList::SetItemData(int index, std::uint32_t data) {
  if (index >= 0 && index < Count()) entries_[std::size_t(index)].data = data;
}

std::uint32_t HeadlessResultList::GetItemData(int index) const {
  return index >= 0 && index < Count() ? entries_[std::size_t(index)].data : 0;
}

// An index out of range clears the selection rather than leaving the old one.
void HeadlessResultList::SetSelIndex(int index) {
  selection_ = index >= 0 && index < Count() ? index : -1;
}

void HeadlessResultList::ClearList() {
  entries_.clear();
  text_.clear();
  selection_ = -1;
}

std::string HeadlessResultList::Rendered() const {
  std::string out;
  for (int i = 0; i < Count(); ++i) {
    const Entry& e = entries_[std::size_t(i)];
    out.append(text_, e.offset, e.length);
    out += '\n';
  }
  return out;
}

// Only the newest string is held; earlier ones survive only in what write_ did with them. The
// count is raised before write_ runs, so a callback that looks at the list finds the new string
// counted.
int WriteThroughResultList::AddString(std::string_view text) {
  if (count_ >= capacity_) return -1;
  latest_.assign(text);
  latestData_ = 0;
  ++count_;
  if (write_) write_(text);
  return Count() - 1;
}

// Clamped so that a count beyond the range of int does not turn negative.
int WriteThroughResultList::Count() const {
  return int(std::min<std::size_t>(count_, std::numeric_limits<int>::max()));
}

std::string WriteThroughResultList::GetString(int index) const {
  return IsLatest(index) ? latest_ : std::string();
}

int WriteThroughResultList::GetStringLength(int index) const {
  return IsLatest(index) ? int(latest_.size()) : -1;
}

void WriteThroughResultList::SetItemData(int index, std::uint32_t data) {
  if (IsLatest(index)) latestData_ = data;
}

std::uint32_t WriteThroughResultList::GetItemData(int index) const {
  return IsLatest(index) ? latestData_ : 0;
}

void WriteThroughResultList::SetSelIndex(int index) {
  selection_ = index >= 0 && index < Count() ? index : -1;
}

void WriteThroughResultList::ClearList() {
  count_ = 0;
  latest_.clear();
  selection_ = -1;
}

void HeadlessStatusBar::SetMessageText(std::string_view text) {
  message.assign(text);
  if (recordMessages) messages.emplace_back(text);
}

HeadlessWindow::HeadlessWindow() = default;

HeadlessWindow::~HeadlessWindow() {
  if (realTime_) {
    itimerval off{};
    setitimer(ITIMER_REAL, &off, nullptr);
  }
  // Clears the pointer only if it still names this window, so one that took over the signals later
  // keeps them. The exchange overwrites its first argument on failure, hence the local copy.
  HeadlessWindow* self = this;
  gSignalWindow.compare_exchange_strong(self, nullptr);
}

// There is one timer: a second start replaces the first, whatever its id. The system timer is
// armed only if UseRealTimeTimer came before; otherwise ticks come from TickTimer.
void HeadlessWindow::StartTimer(unsigned id, unsigned periodMs) {
  timerId_ = id;
  timerPeriodMs_ = periodMs;
  timerRunning_ = true;
  if (realTime_) {
    gTimerDue.store(false);
    itimerval period{};
    period.it_interval.tv_sec = periodMs / 1000;
    // The remainder goes in microseconds: 1500 ms becomes 1 s and 500000 us.
    period.it_interval.tv_usec = suseconds_t(periodMs % 1000) * 1000;
    period.it_value = period.it_interval;
    setitimer(ITIMER_REAL, &period, nullptr);
  }
}

void HeadlessWindow::StopTimer(unsigned id) {
  if (!timerRunning_ || id != timerId_) return;
  timerRunning_ = false;
  if (realTime_) {
    itimerval off{};
    setitimer(ITIMER_REAL, &off, nullptr);
    // Cleared after disarming, so that an alarm that fired just before is not delivered as a late
    // tick.
    gTimerDue.store(false);
  }
}

int HeadlessWindow::MessageBox(std::string_view text, std::string_view caption, unsigned flags) {
  Box box{std::string(text), std::string(caption), flags};
  if (recordBoxes) {
    boxes.push_back(std::move(box));
    if (onMessageBox) onMessageBox(boxes.back());
  } else if (onMessageBox) {
    onMessageBox(box);
  }
  return 1;
}

void HeadlessWindow::Post(std::function<void()> message) {
  queue_.push_back(std::move(message));
  SetWaiting(true);
}

void HeadlessWindow::TickTimer() {
  if (!timerRunning_) return;
  Post([this] {
    // Checked again on delivery, since the timer may be stopped while the message is queued.
    if (timerRunning_ && onTimer) onTimer(timerId_);
  });
}

void HeadlessWindow::SetPumpHook(std::function<void()> hook) {
  pumpHook_ = std::move(hook);
  SetWaiting(bool(pumpHook_) || !queue_.empty());
}

void HeadlessWindow::DispatchWaiting() {
  Dispatch(true);
}

void HeadlessWindow::DispatchWaitingMidStep() {
  Dispatch(false);
}

void HeadlessWindow::Dispatch(bool atStep) {
  // Lowered before anything is looked at: a signal or post arriving during the dispatch raises it
  // again, where lowering it at the end would lose that.
  SetWaiting(false);
  // The hook acts first, as a message arriving now would; what it posts or raises is
  // dispatched by this same pump.
  if (pumpHook_ && atStep) {
    auto hook = pumpHook_;  // the hook may replace itself
    hook();
  }
  // Ticks that fell due while nobody pumped are one message, as with a window timer.
  if (gTimerDue.exchange(false, std::memory_order_relaxed) && realTime_ && timerRunning_ &&
      onTimer) {
    onTimer(timerId_);
  }
  if (gSignalled.exchange(false, std::memory_order_relaxed) && signalHandler_) {
    signalHandler_();
  }
  while (!queue_.empty()) {
    // Taken off the queue before it runs, so a message that pumps again does not meet itself. What
    // it posts is run by this same loop.
    auto message = std::move(queue_.front());
    queue_.pop_front();
    message();
  }
  // A hook wants every pump, so the window stays marked as waiting, even after a mid-step dispatch
  // that passed the hook over.
  if (pumpHook_) SetWaiting(true);
}

void HeadlessWindow::UseRealTimeTimer() {
  realTime_ = true;
  gSignalWindow.store(this);
  struct sigaction action {};
  action.sa_handler = OnAlarm;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  sigaction(SIGALRM, &action, nullptr);
}

// The handler runs from Dispatch, not in signal context. A later call replaces it for all signal
// numbers handled here.
void HeadlessWindow::HandleSignal(int signalNumber, std::function<void()> handler) {
  signalHandler_ = std::move(handler);
  gSignalWindow.store(this);
  struct sigaction action {};
  action.sa_handler = OnSignal;
  // SA_RESETHAND restores the default action after the first delivery, so a second SIGINT, say,
  // ends a program that no longer pumps.
  action.sa_flags = SA_RESTART | SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  sigaction(signalNumber, &action, nullptr);
}

}  // namespace trovix
