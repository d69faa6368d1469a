// The one-line input dialog of the Command... command: a title, a prompt above one field,
// OK and Cancel, owned by the form.
#pragma once

#include <QWidget>

#include "platform/ActionServices.h"
#include "platform/qt/QtFormWindow.h"

namespace trovix::qt {

class QtInputDialog final : public InputDialog {
 public:
  QtInputDialog(QWidget& owner, QtFormWindow& window) : owner_(owner), window_(window) {}

  bool Execute(std::string_view title, std::string_view prompt, std::string& text,
               std::size_t maxLength) override;

 private:
  QWidget& owner_;
  QtFormWindow& window_;
};

}  // namespace trovix::qt
