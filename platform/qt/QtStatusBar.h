// The status bar: MessageSlot taking the width StatusSlot leaves, StatusSlot seven average
// characters wide and centred, both recessed; a hint covers the whole bar while shown.
#pragma once

#include <QBasicTimer>
#include <QElapsedTimer>
#include <QFrame>
#include <QString>
#include <string>

#include "platform/Controls.h"

namespace trovix::qt {

// One text slot. It keeps the bytes it is given and shows them at most every kShowEvery,
// since the engine sets the message slot for every file it visits: a new text is shown at
// once when the last was shown long enough ago, otherwise when that time is up, so the last
// text of a run of changes is always shown. Showing a text repaints the slot and tells
// screen readers its name changed; what they read is the text shown.
class TextSlot final : public QFrame {
  Q_OBJECT
 public:
  // As often as a person can read a changing text; a paint and an accessibility event each.
  static constexpr int kShowEveryMs = 40;

  TextSlot(Qt::Alignment alignment, QWidget* parent);
  void SetBytes(std::string_view bytes);
  // The bytes last set, and the text shown (the bytes shown, converted for display).
  const std::string& Bytes() const { return bytes_; }
  QString Text() const;
  // Shows the bytes last set now, whenever the last text was shown.
  void ShowNow();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void timerEvent(QTimerEvent* event) override;

 private:
  std::string bytes_;
  std::string shown_;
  Qt::Alignment alignment_;
  QElapsedTimer sinceShown_;  // invalid until a text is shown
  QBasicTimer due_;           // runs while a text waits to be shown
};

class QtStatusBar final : public QFrame, public StatusBar {
  Q_OBJECT
 public:
  explicit QtStatusBar(QWidget* parent = nullptr);

  void SetMessageText(std::string_view text) override { message_->SetBytes(text); }
  void SetStatusText(std::string_view text) override { status_->SetBytes(text); }
  std::string StatusText() const override { return status_->Bytes(); }

  // Shows both slots' latest texts now (a search has ended: its summary is due at once).
  void ShowNow() {
    message_->ShowNow();
    status_->ShowNow();
  }
  // Covers both slots with `text`; ClearHint shows them again.
  void ShowHint(const QString& text);
  void ClearHint();
  bool HintShown() const { return hintShown_; }
  QString HintText() const { return hint_; }
  TextSlot& messageSlot() { return *message_; }
  TextSlot& statusSlot() { return *status_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void Arrange();
  TextSlot* message_;
  TextSlot* status_;
  QString hint_;
  bool hintShown_ = false;
};

}  // namespace trovix::qt
