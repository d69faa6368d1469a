// The Files found list.
#include "platform/qt/QtResultList.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDrag>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTextOption>
#include <algorithm>
#include <cstring>

#include "platform/qt/DisplayText.h"
#include "platform/qt/ResultListAccessible.h"

namespace trovix::qt {

// Stores the entries' bytes and paints them as a scrolling list with one selection. An added entry
// can be read by index at once, but rowCount, painting, mouse hits and keys work on the published
// rows, so it shows only after Publish, which also brings the scroll ranges up to date. Clicks and
// keys end in SetSelIndex, which publishes, scrolls, repaints and then signals. Scroll positions
// are whole rows vertically and pixels horizontally.
ResultListModel::ResultListModel(std::size_t capacity, QObject* parent)
    : QAbstractListModel(parent), capacity_(capacity) {}

int ResultListModel::Add(std::string_view text) {
  // Offsets and lengths are stored in 32 bits, so a longer text is refused just as one past the
  // capacity is.
  if (entries_.size() >= capacity_ || text.size() > UINT32_MAX) return -1;
  // A text never spans two blocks. With 1,048,570 bytes used of 1,048,576, a 10-byte text opens a
  // new block and the last 6 bytes stay unused.
  if (blocks_.empty() || blockUsed_ + text.size() > kBlockSize) {
    // A text longer than a block gets a block of its own.
    blocks_.push_back(std::make_unique<char[]>(std::max(kBlockSize, text.size())));
    blockUsed_ = 0;
  }
  char* block = blocks_.back().get();
  if (!text.empty()) std::memcpy(block + blockUsed_, text.data(), text.size());
  entries_.push_back({std::uint32_t(blocks_.size() - 1), std::uint32_t(blockUsed_),
                      std::uint32_t(text.size()), 0});
  // A long text fills its block, so the next text opens a new one.
  blockUsed_ = text.size() > kBlockSize ? kBlockSize : blockUsed_ + text.size();
  return int(entries_.size()) - 1;
}

// The view points into a block. Blocks don't move when more are added, so it stays valid until
// Clear; an index out of range gives an empty view.
std::string_view ResultListModel::Text(int index) const {
  if (index < 0 || index >= Count()) return {};
  const Entry& e = entries_[std::size_t(index)];
  return {blocks_[e.block].get() + e.offset, e.length};
}

std::uint32_t ResultListModel::Data(int index) const {
  return index >= 0 && index < Count() ? entries_[std::size_t(index)].data : 0;
}

void ResultListModel::SetData(int index, std::uint32_t data) {
  if (index >= 0 && index < Count()) entries_[std::size_t(index)].data = data;
}

void ResultListModel::Clear() {
  // The reset brackets the whole change, so that clients drop their indexes and read the row count
  // again afterwards.
  beginResetModel();
  entries_.clear();
  entries_.shrink_to_fit();
  blocks_.clear();
  blockUsed_ = kBlockSize;
  published_ = 0;
  endResetModel();
}

void ResultListModel::Publish() {
  if (published_ == Count()) return;
  // The last row is inclusive: with 100 rows published and 250 held, this announces 100 to 249.
  // published_ must change between the begin and end calls, since rowCount reports it.
  beginInsertRows(QModelIndex(), published_, Count() - 1);
  published_ = Count();
  endInsertRows();
}

std::size_t ResultListModel::MemoryUsed() const {
  return blocks_.size() * kBlockSize + entries_.capacity() * sizeof(Entry);
}

int ResultListModel::rowCount(const QModelIndex& parent) const {
  // A flat list: a valid parent is an entry, and entries have no children.
  return parent.isValid() ? 0 : published_;
}

QVariant ResultListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= published_) return {};
  if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) {
    return DisplayText(Text(index.row()));
  }
  if (role == Qt::UserRole) return QVariant::fromValue(Data(index.row()));
  return {};
}

QtResultList::QtResultList(QWidget* parent, std::size_t capacity)
    : QAbstractScrollArea(parent), model_(capacity, this) {
  // Each scroll bar shows only while there is something to scroll to, as a list box's does.
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
  // Focus comes by a click, not by the Tab key.
  setFocusPolicy(Qt::ClickFocus);
  viewport()->setBackgroundRole(QPalette::Base);
  viewport()->setAutoFillBackground(true);
  InstallResultListAccessible();
  connect(verticalScrollBar(), &QScrollBar::valueChanged, viewport(),
          qOverload<>(&QWidget::update));
  connect(horizontalScrollBar(), &QScrollBar::valueChanged, viewport(),
          qOverload<>(&QWidget::update));
  UpdateScrollRanges();
}

int QtResultList::AddString(std::string_view text) {
  return model_.Add(text);
}

std::string QtResultList::GetString(int index) const {
  return std::string(model_.Text(index));
}

int QtResultList::GetStringLength(int index) const {
  // The length is in bytes, and -1 tells a bad index from an empty entry.
  return index >= 0 && index < Count() ? int(model_.Text(index).size()) : -1;
}

void QtResultList::SetItemData(int index, std::uint32_t data) {
  model_.SetData(index, data);
}
std::uint32_t QtResultList::GetItemData(int index) const {
  return model_.Data(index);
}

// The engine widens the extent with many of the entries it adds; the scroll bar follows
// when the rows are shown.
void QtResultList::SetHorizontalExtent(std::int64_t extent) {
  if (extent == extent_) return;
  extent_ = extent;
  rangesStale_ = true;
}

void QtResultList::SetSelIndex(int index) {
  const int next = index >= 0 && index < Count() ? index : -1;
  // Selecting the same entry again neither scrolls nor signals; an index out of range counts as no
  // selection.
  if (next == selection_) return;
  selection_ = next;
  if (selection_ >= 0) {
    // The entry may not be published yet. The scroll bar clamps to its range, so without this
    // ScrollTo could not reach a new row: with 100 rows published and 20 shown it stops at 80,
    // while row 150 needs 131.
    Publish();
    ScrollTo(selection_);
  }
  viewport()->update();
  ResultListSelected(*this, selection_);
  emit selectionChanged();
}

void QtResultList::ClearList() {
  model_.Clear();
  ResultListCleared(*this);
  selection_ = -1;
  // The model is empty by now, so the vertical range shrinks to 0 and the view returns to the top.
  UpdateScrollRanges();
  viewport()->update();
}

void QtResultList::Publish() {
  const int before = model_.rowCount();
  model_.Publish();
  // Even with no new rows, a changed extent still has to reach the horizontal scroll bar.
  if (model_.rowCount() == before) {
    if (rangesStale_) UpdateScrollRanges();
    return;
  }
  UpdateScrollRanges();
  // Only rows that land inside the visible window need painting.
  if (before < TopRow() + RowsShown() + 1) viewport()->update();
}

void QtResultList::SetTabStop(int pixels) {
  tabStop_ = std::max(1, pixels);
  viewport()->update();
}

int QtResultList::RowHeight() const {
  return fontMetrics().height();
}

QString QtResultList::RowText(int index) const {
  return DisplayText(model_.Text(index));
}

int QtResultList::TopRow() const {
  return verticalScrollBar()->value();
}

// Counts whole rows only, and at least 1, so that paging moves even in a very low viewport.
int QtResultList::RowsShown() const {
  return std::max(1, viewport()->height() / std::max(1, RowHeight()));
}

void QtResultList::ScrollTo(int index) {
  if (index < TopRow()) {
    verticalScrollBar()->setValue(index);
  } else if (index >= TopRow() + RowsShown()) {
    // Scrolls just far enough to make the entry the last whole row: for index 25 with 20 rows
    // shown the top becomes 6, showing 6 to 25.
    verticalScrollBar()->setValue(index - RowsShown() + 1);
  }
}

void QtResultList::UpdateScrollRanges() {
  rangesStale_ = false;
  const int rows = model_.rowCount();
  const int shown = RowsShown();
  // The greatest value is the top row at which the last page is full: 100 rows with 20 shown give
  // 0 to 80. It depends on the row count, the font and the viewport height, so a change to one of
  // them must lead here.
  verticalScrollBar()->setRange(0, std::max(0, rows - shown));
  verticalScrollBar()->setPageStep(shown);
  verticalScrollBar()->setSingleStep(1);
  const std::int64_t range = std::max<std::int64_t>(0, extent_ - viewport()->width());
  // The extent is 64-bit while a scroll bar takes an int, so the range is clamped before the cast.
  horizontalScrollBar()->setRange(0, int(std::min<std::int64_t>(range, INT32_MAX)));
  horizontalScrollBar()->setPageStep(std::max(1, viewport()->width()));
  horizontalScrollBar()->setSingleStep(std::max(1, fontMetrics().averageCharWidth()));
}

int QtResultList::RowAt(int y) const {
  // With top row 10 and rows 16 pixels high, y = 35 gives 10 + 2 = row 12. Space below the last
  // published row gives -1.
  const int row = TopRow() + y / std::max(1, RowHeight());
  return row >= 0 && row < model_.rowCount() ? row : -1;
}

void QtResultList::paintEvent(QPaintEvent*) {
  QPainter painter(viewport());
  const int height = RowHeight();
  const int first = TopRow();
  // One row more than fits whole, for the row cut off at the bottom edge.
  const int last = std::min(model_.rowCount(), first + RowsShown() + 1);
  const int x = 2 - horizontalScrollBar()->value();
  // The text starts 2 pixels in, and the 4 added to the extent leave room at both ends.
  const int width = int(std::max<std::int64_t>(viewport()->width(), extent_ + 4));
  QTextOption option(Qt::AlignLeft | Qt::AlignVCenter);
  option.setWrapMode(QTextOption::NoWrap);
  option.setTabStopDistance(tabStop_);
  const QPalette& pal = palette();
  const QPalette::ColorGroup group = !isEnabled() ? QPalette::Disabled
                                     : hasFocus() ? QPalette::Active
                                                  : QPalette::Inactive;
  for (int row = first; row < last; ++row) {
    const QRect rect(x, (row - first) * height, width, height);
    if (row == selection_) {
      // The highlight spans the viewport rather than the text's rectangle, so it doesn't move with
      // horizontal scrolling.
      painter.fillRect(QRect(0, rect.y(), viewport()->width(), height),
                       pal.brush(group, QPalette::Highlight));
      painter.setPen(pal.color(group, QPalette::HighlightedText));
    } else {
      painter.setPen(pal.color(group, QPalette::Text));
    }
    painter.drawText(QRectF(rect), RowText(row), option);
  }
}

void QtResultList::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  UpdateScrollRanges();
}

void QtResultList::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  const int row = RowAt(int(event->position().y()));
  if (row >= 0) SetSelIndex(row);
  // A press below the entries stores -1, which keeps a following move from starting a drag.
  pressRow_ = row;
  pressAt_ = event->position().toPoint();
}

// A press on an entry followed by a move past the drag distance drags the entry out.
void QtResultList::mouseMoveEvent(QMouseEvent* event) {
  if (!(event->buttons() & Qt::LeftButton) || pressRow_ < 0 || !dragData) return;
  if ((event->position().toPoint() - pressAt_).manhattanLength() <
      QApplication::startDragDistance()) {
    return;
  }
  const int row = pressRow_;
  // Cleared before dragData is asked, so one press makes at most one attempt, even when the entry
  // yields no data.
  pressRow_ = -1;
  QMimeData* data = dragData(row);
  if (!data) return;
  auto* drag = new QDrag(this);
  drag->setMimeData(data);
  // Must come before exec, which returns only when the drag is over.
  emit dragStarted(data);
  drag->exec(Qt::CopyAction | Qt::LinkAction, Qt::CopyAction);
}

QPoint QtResultList::KeyboardMenuPoint() const {
  int y = 0;
  if (selection_ >= TopRow() && selection_ < TopRow() + RowsShown()) {
    // The lower edge of the selected row: selection 12 under top row 10 with 16-pixel rows gives
    // 48. A selection scrolled out of view leaves y at 0.
    y = (selection_ - TopRow() + 1) * RowHeight();
  }
  return viewport()->mapToGlobal(QPoint(4, std::min(y, viewport()->height())));
}

// A right click on an entry selects it and asks for its menu; elsewhere in the list it asks
// for nothing. From the keyboard the menu belongs to the selected entry.
void QtResultList::contextMenuEvent(QContextMenuEvent* event) {
  event->accept();
  if (event->reason() != QContextMenuEvent::Mouse) {
    emit contextMenuRequested(KeyboardMenuPoint());
    return;
  }
  const int row = RowAt(event->pos().y());  // viewport coordinates, as a press's
  if (row < 0) return;
  SetSelIndex(row);
  emit contextMenuRequested(event->globalPos());
}

void QtResultList::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  // The click that makes a double-click selects as any click does.
  const int row = RowAt(int(event->position().y()));
  // Selecting comes first, so that receivers of doubleClicked find the clicked entry selected.
  if (row >= 0) SetSelIndex(row);
  emit doubleClicked();
}

void QtResultList::keyPressEvent(QKeyEvent* event) {
  // Shift+F10 and the Menu key ask for the selected entry's menu.
  if (event->key() == Qt::Key_Menu ||
      (event->key() == Qt::Key_F10 && event->modifiers() == Qt::ShiftModifier)) {
    emit contextMenuRequested(KeyboardMenuPoint());
    return;
  }
  const int rows = model_.rowCount();
  if (rows == 0) return QAbstractScrollArea::keyPressEvent(event);
  // Without a selection this is -1, and the clamps below turn Up, Down and PageUp into row 0;
  // PageDown counts from row 0.
  int row = selection_;
  switch (event->key()) {
    case Qt::Key_Up:
      row = std::max(0, row - 1);
      break;
    case Qt::Key_Down:
      row = std::min(rows - 1, row + 1);
      break;
    case Qt::Key_PageUp:
      row = std::max(0, row - RowsShown());
      break;
    case Qt::Key_PageDown:
      row = std::min(rows - 1, std::max(0, row) + RowsShown());
      break;
    case Qt::Key_Home:
      row = 0;
      break;
    case Qt::Key_End:
      row = rows - 1;
      break;
    default:
      return QAbstractScrollArea::keyPressEvent(event);
  }
  SetSelIndex(row);
}

void QtResultList::changeEvent(QEvent* event) {
  QAbstractScrollArea::changeEvent(event);
  // A new font changes the row height and so the rows that fit; enabling or disabling changes the
  // palette group used for painting.
  if (event->type() == QEvent::EnabledChange || event->type() == QEvent::FontChange) {
    UpdateScrollRanges();
    viewport()->update();
  }
}

}  // namespace trovix::qt
