// The form's own window: the search timer and modal message boxes owned by the form.
#pragma once

#include <QDialog>
#include <QPointer>
#include <QTimer>
#include <functional>
#include <vector>

#include "platform/Controls.h"

namespace trovix::qt {

class QtFormWindow final : public FormWindow {
 public:
  // `owner` is the form; its window owns the boxes.
  explicit QtFormWindow(QWidget& owner);
  ~QtFormWindow() override;

  // Handler of the timer message (receives the timer id).
  std::function<void(unsigned)> onTimer;

  void StartTimer(unsigned id, unsigned periodMs) override;
  void StopTimer(unsigned id) override;
  int MessageBox(std::string_view text, std::string_view caption, unsigned flags) override;

  // Runs any modal dialog of the form, so that Dismiss can close it.
  int RunModal(QDialog& dialog);
  // Closes every open box and answers every later one at once with OK: the program is
  // ending and nobody is there to read them.
  void DismissAll();
  bool Dismissing() const { return dismissing_; }

 private:
  QWidget& owner_;
  QTimer timer_;
  unsigned timerId_ = 0;
  std::vector<QPointer<QDialog>> open_;
  bool dismissing_ = false;
};

}  // namespace trovix::qt
