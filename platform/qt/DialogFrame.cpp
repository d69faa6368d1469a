// The frame the program draws around its About box and message boxes.
#include "platform/qt/DialogFrame.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionTitleBar>
#include <QToolButton>
#include <QWindow>
#include <algorithm>

namespace trovix::qt {
namespace {

// Lies under the dialog's controls and covers the whole dialog: paints the border and the
// caption bar, and moves the dialog when the caption is dragged.
class Frame final : public QWidget {
 public:
  Frame(QDialog& dialog, bool closable) : QWidget(&dialog), dialog_(dialog) {
    setObjectName("dialogFrame");
    setFocusPolicy(Qt::NoFocus);
    if (closable) {
      close_ = new QToolButton(this);
      close_->setObjectName("close");
      close_->setAccessibleName("Close");
      close_->setFocusPolicy(Qt::NoFocus);
      close_->setIcon(style()->standardIcon(QStyle::SP_TitleBarCloseButton, nullptr, this));
      connect(close_, &QToolButton::clicked, &dialog, &QDialog::reject);
    }
    dialog.installEventFilter(this);
    lower();
  }

  QMargins Margins() const {
    const int border = Border();
    return {border, border + CaptionHeight(), border, border};
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == &dialog_) {
      switch (event->type()) {
        case QEvent::Resize:
          Place();
          break;
        case QEvent::WindowTitleChange:
        case QEvent::ActivationChange:
          update();
          break;
        default:
          break;
      }
    }
    return QWidget::eventFilter(watched, event);
  }

  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    QStyleOptionFrame border;
    border.initFrom(this);
    border.rect = rect();
    border.lineWidth = Border();
    style()->drawPrimitive(QStyle::PE_FrameWindow, &border, &painter, this);
    const QStyleOptionTitleBar caption = CaptionOption();
    style()->drawComplexControl(QStyle::CC_TitleBar, &caption, &painter, this);
  }

  // The caption moves the dialog: by the window manager where it can, else by the program.
  void mousePressEvent(QMouseEvent* event) override {
    if (event->button() != Qt::LeftButton || !Caption().contains(event->position().toPoint())) {
      QWidget::mousePressEvent(event);
      return;
    }
    QWindow* window = dialog_.windowHandle();
    if (window && window->startSystemMove()) return;
    grip_ = event->globalPosition().toPoint() - dialog_.pos();
    moving_ = true;
  }
  void mouseMoveEvent(QMouseEvent* event) override {
    if (moving_) dialog_.move(event->globalPosition().toPoint() - grip_);
  }
  void mouseReleaseEvent(QMouseEvent* event) override {
    if (event->button() == Qt::LeftButton) moving_ = false;
  }

 private:
  // A modal frame: thicker than a sizing border, which this frame has not.
  int Border() const {
    return std::max(3, style()->pixelMetric(QStyle::PM_MdiSubWindowFrameWidth, nullptr, this));
  }
  int CaptionHeight() const {
    const QStyleOptionTitleBar option = CaptionOption(false);
    return style()->pixelMetric(QStyle::PM_TitleBarHeight, &option, this);
  }
  QRect Caption() const {
    const int border = Border();
    return {border, border, width() - 2 * border, CaptionHeight()};
  }
  QStyleOptionTitleBar CaptionOption(bool placed = true) const {
    QStyleOptionTitleBar option;
    option.initFrom(this);
    if (placed) option.rect = Caption();
    option.text = dialog_.windowTitle();
    // The label alone: no window menu, and the close button is a control of its own.
    option.subControls = QStyle::SC_TitleBarLabel;
    option.titleBarFlags = Qt::WindowTitleHint;
    option.titleBarState = int(Qt::WindowNoState);
    if (dialog_.isActiveWindow()) {
      option.state |= QStyle::State_Active;
      option.titleBarState |= QStyle::State_Active;
    } else {
      option.state &= ~QStyle::State_Active;
    }
    return option;
  }
  void Place() {
    setGeometry(dialog_.rect());
    if (!close_) return;
    const QRect caption = Caption();
    const int side = caption.height() - 2;
    close_->setGeometry(caption.right() - side, caption.top() + 1, side, side);
  }

  QDialog& dialog_;
  QToolButton* close_ = nullptr;
  QPoint grip_;
  bool moving_ = false;
};

}  // namespace

QMargins DrawOwnFrame(QDialog& dialog) {
  const bool closable = dialog.windowFlags() & Qt::WindowCloseButtonHint;
  dialog.setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
  auto* frame = new Frame(dialog, closable);
  const QMargins margins = frame->Margins();
  dialog.setContentsMargins(margins);
  return margins;
}

}  // namespace trovix::qt
