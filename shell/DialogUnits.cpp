// Dialog units and the dialog font.
#include "shell/DialogUnits.h"

#include <QApplication>
#include <QFontMetrics>

namespace trovix::shell {

BaseUnits MeasureBaseUnits(const QFont& font) {
  const QFontMetrics metrics(font);
  const int letters =
      metrics.horizontalAdvance("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
  return {(letters / 26 + 1) / 2, metrics.height()};
}

QFont DialogFont() {
  QFont font = QApplication::font();
  for (int pixels = 13; pixels > 8; --pixels) {
    font.setPixelSize(pixels);
    if (MeasureBaseUnits(font).y <= 13) break;
  }
  // Fonts drawn wider than the template's allow for are narrowed: their condensed face where
  // the system has one, else Qt's stretched drawing of the regular face.
  for (int stretch = 100; stretch >= 75; stretch -= 5) {
    font.setStretch(stretch);
    if (MeasureBaseUnits(font).x <= 6) break;
  }
  return font;
}

QRect ToPixels(const BaseUnits& units, int x, int y, int width, int height) {
  auto px = [&](int v) { return (v * units.x + 2) / 4; };
  auto py = [&](int v) { return (v * units.y + 4) / 8; };
  return QRect(px(x), py(y), px(width), py(height));
}

}  // namespace trovix::shell
