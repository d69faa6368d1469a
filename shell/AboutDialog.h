// The About box, built from template 181.
#pragma once

#include <QDialog>

namespace trovix::shell {

class AboutDialog final : public QDialog {
  Q_OBJECT
 public:
  // Placed relative to `owner` (the search form), in its font's dialog units.
  explicit AboutDialog(QWidget& owner);
};

}  // namespace trovix::shell
