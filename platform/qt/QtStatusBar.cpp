// The status bar and its slots.
#include "platform/qt/QtStatusBar.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QPainter>
#include <QTimerEvent>
#include <algorithm>

#include "platform/qt/DisplayText.h"

namespace trovix::qt {
namespace {

// Draws a bar with two recessed text slots and, in their place, a hint. Bytes given to a slot wait
// in bytes_ until ShowNow copies them to shown_, at once or when the timer fires; painting and
// screen readers both read shown_, so they agree. Showing a hint hides the slots, which go on
// taking new texts, and the bar paints the hint itself. Arrange sets the slots' geometry after a
// resize or a font change.
constexpr int kGap = 2;

// Screen readers read a slot's current text, converted on demand.
class SlotAccessible final : public QAccessibleWidget {
 public:
  explicit SlotAccessible(TextSlot* slot) : QAccessibleWidget(slot, QAccessible::StaticText) {}
  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Name || t == QAccessible::Value) {
      return static_cast<TextSlot*>(widget())->Text();
    }
    return QAccessibleWidget::text(t);
  }
};

// The bar reads as a status bar, the slots as its texts.
QAccessibleInterface* SlotFactory(const QString& className, QObject* object) {
  // Qt asks the installed factories by class name; the nullptr below leaves every other class to
  // them or to Qt's own.
  if (className == QLatin1String("trovix::qt::TextSlot") && object->isWidgetType()) {
    return new SlotAccessible(static_cast<TextSlot*>(object));
  }
  if (className == QLatin1String("trovix::qt::QtStatusBar") && object->isWidgetType()) {
    return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::StatusBar);
  }
  return nullptr;
}

}  // namespace

TextSlot::TextSlot(Qt::Alignment alignment, QWidget* parent)
    : QFrame(parent), alignment_(alignment) {
  setFrameStyle(QFrame::Panel | QFrame::Sunken);
  // The message slot repaints with every step of a search: filling its own background
  // spares the bar and the frame beneath it a repaint each time.
  setAutoFillBackground(true);
  // A function-local static is initialised once, so the factory is installed with the first slot
  // and not again for later ones.
  static const bool installed = (QAccessible::installFactory(SlotFactory), true);
  (void)installed;
}

void TextSlot::SetBytes(std::string_view bytes) {
  bytes_.assign(bytes);
  // A running timer is not restarted, or a steady stream of texts would put off the showing
  // forever; it will show whatever bytes_ holds by then.
  if (due_.isActive()) return;
  // With no text shown yet the full interval counts as elapsed, so the first text appears at once.
  // If the last was shown 15 ms ago, the timer below runs for 25 ms.
  const qint64 since = sinceShown_.isValid() ? sinceShown_.elapsed() : kShowEveryMs;
  if (since >= kShowEveryMs) {
    ShowNow();
  } else {
    due_.start(int(kShowEveryMs - since), Qt::PreciseTimer, this);
  }
}

void TextSlot::ShowNow() {
  // QBasicTimer repeats until stopped, and a direct call must also cancel the showing still due.
  due_.stop();
  sinceShown_.start();
  // A text that changed and changed back while waiting costs no repaint and no event.
  if (bytes_ == shown_) return;
  shown_ = bytes_;
  update();
  QAccessibleEvent changed(this, QAccessible::NameChanged);
  QAccessible::updateAccessibility(&changed);
}

void TextSlot::timerEvent(QTimerEvent* event) {
  if (event->timerId() == due_.timerId()) {
    ShowNow();
  } else {
    QFrame::timerEvent(event);
  }
}

QString TextSlot::Text() const {
  return DisplayText(shown_);
}

void TextSlot::paintEvent(QPaintEvent* event) {
  QFrame::paintEvent(event);
  QPainter painter(this);
  const QRect area = contentsRect().adjusted(3, 0, -3, 0);
  const QString text = fontMetrics().elidedText(Text(), Qt::ElideRight, area.width());
  painter.drawText(area, int(alignment_ | Qt::AlignVCenter), text);
}

QtStatusBar::QtStatusBar(QWidget* parent)
    : QFrame(parent),
      message_(new TextSlot(Qt::AlignLeft, this)),
      status_(new TextSlot(Qt::AlignHCenter, this)) {
  setFrameStyle(QFrame::Panel | QFrame::Sunken);
  message_->setObjectName("messageSlot");
  status_->setObjectName("statusSlot");
  message_->setAccessibleName("Message");
  status_->setAccessibleName("Status");
  status_->SetBytes("Ready");
  setFixedHeight(fontMetrics().height() + 4 * kGap + 2);
}

void QtStatusBar::ShowHint(const QString& text) {
  if (hintShown_ && text == hint_) return;
  hint_ = text;
  hintShown_ = true;
  // Child widgets paint over their parent, so visible slots would cover the hint.
  message_->hide();
  status_->hide();
  setAccessibleDescription(text);
  update();
}

void QtStatusBar::ClearHint() {
  if (!hintShown_) return;
  hintShown_ = false;
  hint_.clear();
  message_->show();
  status_->show();
  setAccessibleDescription(QString());
  update();
}

void QtStatusBar::paintEvent(QPaintEvent* event) {
  QFrame::paintEvent(event);
  if (!hintShown_) return;
  QPainter painter(this);
  painter.drawText(contentsRect().adjusted(kGap + 3, 0, -kGap, 0),
                   int(Qt::AlignLeft | Qt::AlignVCenter), hint_);
}

void QtStatusBar::resizeEvent(QResizeEvent* event) {
  QFrame::resizeEvent(event);
  Arrange();
}

void QtStatusBar::changeEvent(QEvent* event) {
  QFrame::changeEvent(event);
  if (event->type() == QEvent::FontChange) {
    setFixedHeight(fontMetrics().height() + 4 * kGap + 2);
    // The status width depends on the font too, and an unchanged height brings no resize event.
    Arrange();
  }
}

// StatusSlot: 7 average characters of text plus its borders, and never narrower than its
// longest text: in fonts with a wide "W" seven average characters cut "Working" short.
// MessageSlot: the rest.
void QtStatusBar::Arrange() {
  const QRect area = contentsRect().adjusted(kGap, kGap, -kGap, -kGap);
  const QFontMetrics metrics = status_->fontMetrics();
  const int text = std::max({7 * fontMetrics().averageCharWidth(),
                             metrics.horizontalAdvance(QStringLiteral("Working")),
                             metrics.horizontalAdvance(QStringLiteral("Ready"))});
  // The 6 is the 3 pixels paintEvent leaves free on either side of the text.
  const int statusWidth = text + 2 * status_->frameWidth() + 6;
  // QRect::right() is left + width - 1, hence the + 1. For an area from x = 4, 300 wide, and a
  // status width of 60, the status slot starts at 244 and the message slot takes 238, leaving the
  // gap of 2.
  status_->setGeometry(area.right() + 1 - statusWidth, area.top(), statusWidth, area.height());
  message_->setGeometry(area.left(), area.top(), std::max(0, area.width() - statusWidth - kGap),
                        area.height());
}

}  // namespace trovix::qt
