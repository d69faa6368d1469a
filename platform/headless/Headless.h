// Controls, status bar, form window and message queue without a display: what the tests
// and trovix-search run the engine on. Every call is recorded where a test needs to see it.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/Controls.h"
#include "platform/MessagePump.h"

namespace trovix {

class HeadlessEdit final : public EditControl {
 public:
  std::string text;

  int LineLength() const override;
  void SetText(std::string_view value) override { text.assign(value); }
  int Find(std::string_view needle) const override;
  std::string GetLine(std::size_t bufferSize) const override;
};

class HeadlessList final : public ListControl {
 public:
  int Count() const override { return int(items_.size()); }
  int AddString(std::string_view text) override;
  std::string GetString(int index) const override;
  std::vector<int> GetSelIndexes(int maxCount) const override;
  bool GetSel(int index) const override;
  void SetSel(int index, bool select) override;
  void Enable(bool enable) override { enabled_ = enable; }
  bool IsEnabled() const override { return enabled_; }

 private:
  struct Item {
    std::string text;
    bool selected = false;
  };
  std::vector<Item> items_;
  bool enabled_ = true;
};

// Entries live in one text arena: no allocation per entry.
class HeadlessResultList final : public ResultListControl {
 public:
  // Entries accepted before the list refuses every further one.
  explicit HeadlessResultList(std::size_t capacity = std::numeric_limits<std::size_t>::max())
      : capacity_(capacity) {}

  int AddString(std::string_view text) override;
  int Count() const override { return int(entries_.size()); }
  std::string GetString(int index) const override;
  int GetStringLength(int index) const override;
  void SetItemData(int index, std::uint32_t data) override;
  std::uint32_t GetItemData(int index) const override;
  std::int64_t GetHorizontalExtent() const override { return extent_; }
  void SetHorizontalExtent(std::int64_t extent) override { extent_ = extent; }
  int GetSelIndex() const override { return selection_; }
  void SetSelIndex(int index) override;
  void ClearSelection() override { selection_ = -1; }
  void ClearList() override;
  void Enable(bool enable) override { enabled_ = enable; }
  bool IsEnabled() const override { return enabled_; }

  // Every entry followed by a line feed: the whole list as one text, for tests.
  std::string Rendered() const;

 private:
  struct Entry {
    std::size_t offset = 0;
    std::size_t length = 0;
    std::uint32_t data = 0;
  };
  std::size_t capacity_;
  std::string text_;
  std::vector<Entry> entries_;
  std::int64_t extent_ = 0;
  int selection_ = -1;
  bool enabled_ = true;
};

// A Files found list that keeps no entries: each entry it accepts goes to `write` as it is
// added, so a list of any length costs no memory. It refuses every entry after `capacity`
// since the last ClearList. Count answers every entry accepted since then; GetString,
// GetStringLength and GetItemData answer for the latest one only, older ones having gone
// (the empty text, -1 and 0).
class WriteThroughResultList final : public ResultListControl {
 public:
  explicit WriteThroughResultList(std::function<void(std::string_view)> write,
                                  std::size_t capacity = std::numeric_limits<std::size_t>::max())
      : write_(std::move(write)), capacity_(capacity) {}

  int AddString(std::string_view text) override;
  int Count() const override;
  std::string GetString(int index) const override;
  int GetStringLength(int index) const override;
  void SetItemData(int index, std::uint32_t data) override;
  std::uint32_t GetItemData(int index) const override;
  std::int64_t GetHorizontalExtent() const override { return extent_; }
  void SetHorizontalExtent(std::int64_t extent) override { extent_ = extent; }
  int GetSelIndex() const override { return selection_; }
  void SetSelIndex(int index) override;
  void ClearSelection() override { selection_ = -1; }
  void ClearList() override;
  void Enable(bool enable) override { enabled_ = enable; }
  bool IsEnabled() const override { return enabled_; }

 private:
  bool IsLatest(int index) const { return count_ > 0 && index >= 0 && index == Count() - 1; }

  std::function<void(std::string_view)> write_;
  std::size_t capacity_;
  std::size_t count_ = 0;
  std::string latest_;
  std::uint32_t latestData_ = 0;
  std::int64_t extent_ = 0;
  int selection_ = -1;
  bool enabled_ = true;
};

class HeadlessStatusBar final : public StatusBar {
 public:
  std::string message;
  std::string status = "Ready";
  // When set, every text given to the message slot is kept in `messages`.
  bool recordMessages = false;
  std::vector<std::string> messages;

  void SetMessageText(std::string_view text) override;
  void SetStatusText(std::string_view text) override { status.assign(text); }
  std::string StatusText() const override { return status; }
};

// The form window and the application's message queue.
class HeadlessWindow final : public FormWindow, public MessagePump {
 public:
  struct Box {
    std::string text;
    std::string caption;
    unsigned flags = 0;
  };

  HeadlessWindow();
  ~HeadlessWindow() override;

  // Message boxes shown, in order, while recordBoxes is set.
  std::vector<Box> boxes;
  bool recordBoxes = true;
  // Called as each box is shown.
  std::function<void(const Box&)> onMessageBox;
  // Handler of the timer message (receives the timer id).
  std::function<void(unsigned)> onTimer;

  void StartTimer(unsigned id, unsigned periodMs) override;
  void StopTimer(unsigned id) override;
  int MessageBox(std::string_view text, std::string_view caption, unsigned flags) override;
  void DispatchWaiting() override;
  // As DispatchWaiting, but for the pump hook, which acts at the search's steps alone.
  void DispatchWaitingMidStep() override;

  // Queues a message; it is dispatched by the next pump.
  void Post(std::function<void()> message);
  // Queues one timer message when the timer runs (a test's clock).
  void TickTimer();
  bool TimerRunning() const { return timerRunning_; }
  // Called at every pump while set, as if a message always waited: lets a test act at an
  // exact step of a search (not at a pump in the middle of one).
  void SetPumpHook(std::function<void()> hook);

  // Ticks come from the real clock (a process-wide interval timer and SIGALRM) instead of
  // TickTimer. One window per process may use it.
  void UseRealTimeTimer();
  // The signal `signalNumber` (SIGINT) queues `handler` once; a second signal gets the
  // default action, so a second Ctrl+C still ends a stuck program.
  void HandleSignal(int signalNumber, std::function<void()> handler);
  // Raises the pump flag; safe in a signal handler.
  void RaiseFromSignal() noexcept { SetWaiting(true); }

 private:
  void Dispatch(bool atStep);
  std::deque<std::function<void()>> queue_;
  std::function<void()> pumpHook_;
  std::function<void()> signalHandler_;
  unsigned timerId_ = 0;
  unsigned timerPeriodMs_ = 0;
  bool timerRunning_ = false;
  bool realTime_ = false;
};

}  // namespace trovix
