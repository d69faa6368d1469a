// The About box.
#include "AboutDialog.h"

#include <QIcon>
#include <QLabel>
#include <QPushButton>

#include "platform/qt/DialogFrame.h"
#include "resources/Resources.h"
#include "shell/DialogUnits.h"

namespace trovix::shell {

// Builds the whole dialog in its constructor from the template's data, so no layout is involved
// and the size is fixed. Font, frame margins and base units are settled first, because each
// control's pixel rectangle depends on them. Every widget gets the dialog as parent, which deletes
// it.
AboutDialog::AboutDialog(QWidget& owner)
    : QDialog(&owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
  const res::DialogTemplate& t = res::AboutTemplate();
  setObjectName("about");
  setWindowTitle(QString::fromUtf8(t.caption.data(), qsizetype(t.caption.size())));
  // Must precede the measuring of font() below, or the controls would be sized for another font.
  setFont(DialogFont());
  // The template gives the client area; the frame goes around it, placed by its outer corner.
  const QMargins margins = qt::DrawOwnFrame(*this);
  const BaseUnits units = MeasureBaseUnits(font());
  // With base units 6 by 13, a width of 40 units becomes (40 * 6 + 2) / 4 = 60 pixels.
  const QRect frame = ToPixels(units, t.x, t.y, t.width, t.height);
  setFixedSize(frame.size().grownBy(margins));
  move(owner.mapToGlobal(frame.topLeft()));
  for (const res::DialogControl& c : t.controls) {
    const QString text = QString::fromUtf8(c.text.data(), qsizetype(c.text.size()));
    QWidget* widget = nullptr;
    switch (c.kind) {
      case res::ControlKind::DefaultPushButton: {
        auto* button = new QPushButton(text, this);
        button->setDefault(true);
        connect(button, &QPushButton::clicked, this, &QDialog::accept);
        widget = button;
        break;
      }
      case res::ControlKind::Label: {
        auto* label = new QLabel(text, this);
        label->setAlignment((c.style & res::StRight ? Qt::AlignRight : Qt::AlignLeft) |
                            Qt::AlignTop);
        widget = label;
        break;
      }
      case res::ControlKind::Icon: {
        auto* label = new QLabel(this);
        const QRect area = ToPixels(units, c);
        // The shorter side keeps the picture square and inside its area.
        const int side = std::min(area.width(), area.height());
        const auto path = res::PicturePath(c.id);
        label->setPixmap(
            QIcon(QString::fromUtf8(path.data(), qsizetype(path.size()))).pixmap(side, side));
        label->setAlignment(Qt::AlignCenter);
        label->setAccessibleName("Trovix");
        widget = label;
        break;
      }
      default:
        break;
    }
    // Control kinds without a case above are skipped.
    if (!widget) continue;
    widget->setObjectName(QString::fromUtf8(c.name.data(), qsizetype(c.name.size())));
    // Child coordinates start at the frame's outer corner, hence the shift by the margins.
    widget->setGeometry(ToPixels(units, c).translated(margins.left(), margins.top()));
  }
}

}  // namespace trovix::shell
