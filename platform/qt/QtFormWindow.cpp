// The form's timer and message boxes.
#include "platform/qt/QtFormWindow.h"

#include <QMessageBox>

#include "platform/qt/DialogFrame.h"
#include "platform/qt/DisplayText.h"

namespace trovix::qt {

QtFormWindow::QtFormWindow(QWidget& owner) : owner_(owner) {
  timer_.setTimerType(Qt::CoarseTimer);
  // The id is read when the timer fires, so the handler gets the one from the latest StartTimer.
  QObject::connect(&timer_, &QTimer::timeout, [this] {
    if (onTimer) onTimer(timerId_);
  });
}

QtFormWindow::~QtFormWindow() {
  timer_.stop();
}

void QtFormWindow::StartTimer(unsigned id, unsigned periodMs) {
  // There is a single timer: starting it under another id replaces the running one, and StopTimer
  // with the earlier id then does nothing.
  timerId_ = id;
  timer_.start(int(periodMs));
}

void QtFormWindow::StopTimer(unsigned id) {
  if (id == timerId_) timer_.stop();
}

int QtFormWindow::MessageBox(std::string_view text, std::string_view caption, unsigned flags) {
  if (dismissing_) return 1;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  switch (flags & 0xF0) {
    case MbIconStop:
      icon = QMessageBox::Critical;
      break;
    case MbIconExclamation:
      icon = QMessageBox::Warning;
      break;
    case MbIconInformation:
      icon = QMessageBox::Information;
      break;
    default:
      break;
  }
  QMessageBox box(icon, DisplayText(caption), DisplayText(text, LineFeeds::Kept), QMessageBox::Ok,
                  owner_.window());
  box.setObjectName("messageBox");
  box.setTextFormat(Qt::PlainText);
  DrawOwnFrame(box);
  RunModal(box);
  return 1;
}

int QtFormWindow::RunModal(QDialog& dialog) {
  if (dismissing_) return 0;
  open_.emplace_back(&dialog);
  const int result = dialog.exec();
  std::erase_if(open_, [&](const QPointer<QDialog>& p) { return p.isNull() || p == &dialog; });
  // The keyboard goes back to the form's window, as a window manager would hand it to the
  // window the box belonged to; without one, X would leave it on the root window, where no
  // key reaches the program.
  QWidget* window = owner_.window();
  if (open_.empty() && window->isVisible()) window->activateWindow();
  return result;
}

void QtFormWindow::DismissAll() {
  // Set before the loop, so a dialog requested while the open ones close returns at once.
  dismissing_ = true;
  for (const QPointer<QDialog>& dialog : open_) {
    if (dialog) dialog->reject();
  }
}

}  // namespace trovix::qt
