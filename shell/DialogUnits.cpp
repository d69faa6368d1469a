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
  for (int pixels = 13; pixels >= 8; --pixels) {
    font.setPixelSize(pixels);
    const BaseUnits units = MeasureBaseUnits(font);
    if (units.x <= 6 && units.y <= 13) return font;
  }
  return font;
}

QRect ToPixels(const BaseUnits& units, int x, int y, int width, int height) {
  auto px = [&](int v) { return (v * units.x + 2) / 4; };
  auto py = [&](int v) { return (v * units.y + 4) / 8; };
  return QRect(px(x), py(y), px(width), py(height));
}

}  // namespace trovix::shell
