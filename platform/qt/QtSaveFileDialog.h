// The Save As dialog of the list file: Qt's own file dialog (never the desktop's native one,
// so that every setting applies), owned by the form.
#pragma once

#include <QWidget>

#include "platform/ActionServices.h"
#include "platform/qt/QtFormWindow.h"

namespace trovix::qt {

class QtSaveFileDialog final : public SaveFileDialog {
 public:
  // `owner` is the form; the dialog runs through `window` so that a closing program can
  // dismiss it.
  QtSaveFileDialog(QWidget& owner, QtFormWindow& window) : owner_(owner), window_(window) {}

  // The filter, the default extension and the starting name from `data`; the standard title;
  // any name, a new file's too, accepted without an overwrite question. On OK the chosen
  // full host name, whatever its length, stands in data.fileName.
  bool Execute(SaveDialogData& data) override;

 private:
  QWidget& owner_;
  QtFormWindow& window_;
};

}  // namespace trovix::qt
