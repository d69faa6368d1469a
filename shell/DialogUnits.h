// Dialog units to pixels through the dialog base units of a font, and the font the forms
// use: the application's font at the largest size whose height stays within 13 pixels,
// narrowed where its average width exceeds 6, so that base units come near 6 by 13 and the
// form fits the frame at its template size with room for each control's text.
#pragma once

#include <QFont>
#include <QRect>

#include "resources/Resources.h"

namespace trovix::shell {

struct BaseUnits {
  int x = 6;   // average width of the letters A to Z and a to z, rounded
  int y = 13;  // font height
};

BaseUnits MeasureBaseUnits(const QFont& font);
QFont DialogFont();
// A rectangle of dialog units in pixels.
QRect ToPixels(const BaseUnits& units, int x, int y, int width, int height);
inline QRect ToPixels(const BaseUnits& units, const res::DialogControl& c) {
  return ToPixels(units, c.x, c.y, c.width, c.height);
}

}  // namespace trovix::shell
