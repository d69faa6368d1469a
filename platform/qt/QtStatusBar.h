// The status bar: MessageSlot taking the width StatusSlot leaves, StatusSlot seven average
// characters wide and centred, both recessed; a hint covers the whole bar while shown.
#pragma once

#include <QFrame>
#include <QString>
#include <string>

#include "platform/Controls.h"

namespace trovix::qt {

// One text slot. It keeps the bytes it is given and converts them only when painted, since
// the engine sets the message slot for every file it visits.
class TextSlot final : public QFrame {
  Q_OBJECT
 public:
  TextSlot(Qt::Alignment alignment, QWidget* parent);
  void SetBytes(std::string_view bytes);
  const std::string& Bytes() const { return bytes_; }
  QString Text() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::string bytes_;
  Qt::Alignment alignment_;
  bool dirty_ = false;  // a repaint has been asked for and not yet done
};

class QtStatusBar final : public QFrame, public StatusBar {
  Q_OBJECT
 public:
  explicit QtStatusBar(QWidget* parent = nullptr);

  void SetMessageText(std::string_view text) override { message_->SetBytes(text); }
  void SetStatusText(std::string_view text) override { status_->SetBytes(text); }
  std::string StatusText() const override { return status_->Bytes(); }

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
