// The accessible interface of the Files found list. An item is made only when a screen
// reader asks for its row, so a list of a million rows costs nothing until it is read.
#include "platform/qt/ResultListAccessible.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QPointer>
#include <algorithm>
#include <unordered_map>

#include "platform/qt/QtResultList.h"

namespace trovix::qt {
namespace {

// An entry as a screen reader speaks it: the runs of tab characters that line the path up
// in the list read as two blanks, the gap between the other columns.
QString SpokenText(QString text) {
  // Each run is replaced in place and the search resumes behind it: "a", three tabs, "b" becomes
  // "a", two blanks, "b", and `i` goes from 1 to 3.
  qsizetype i = 0;
  while ((i = text.indexOf(QLatin1Char('\t'), i)) >= 0) {
    qsizetype end = i;
    while (end < text.size() && text[end] == QLatin1Char('\t')) ++end;
    text.replace(i, end - i, QStringLiteral("  "));
    i += 2;
  }
  return text;
}

// One row as a list item. It holds only the row number, so text, place and state are read from the
// list at each call. The QPointer turns null when the list is destroyed, which makes the item
// invalid.
class RowAccessible final : public QAccessibleInterface {
 public:
  RowAccessible(QtResultList* list, int row) : list_(list), row_(row) {}

  bool isValid() const override { return list_ && row_ < list_->model().rowCount(); }
  // No QObject stands behind a row, so Qt can't tie the item's lifetime to one; ListAccessible
  // registers it by hand and has to delete it.
  QObject* object() const override { return nullptr; }
  QAccessibleInterface* parent() const override {
    return list_ ? QAccessible::queryAccessibleInterface(list_.data()) : nullptr;
  }
  QAccessibleInterface* child(int) const override { return nullptr; }
  int childCount() const override { return 0; }
  int indexOfChild(const QAccessibleInterface*) const override { return -1; }
  QAccessibleInterface* childAt(int, int) const override { return nullptr; }
  QString text(QAccessible::Text t) const override {
    return isValid() && t == QAccessible::Name ? SpokenText(list_->RowText(row_)) : QString();
  }
  void setText(QAccessible::Text, const QString&) override {}
  QAccessible::Role role() const override { return QAccessible::ListItem; }
  // In screen coordinates: with TopRow 100 and rows 18 pixels high, row 103 begins 54 pixels below
  // the viewport's top. A row above TopRow gets a negative offset; nothing is clipped.
  QRect rect() const override {
    if (!isValid()) return {};
    QWidget* viewport = list_->viewport();
    const QRect row(0, (row_ - list_->TopRow()) * list_->RowHeight(), viewport->width(),
                    list_->RowHeight());
    return QRect(viewport->mapToGlobal(row.topLeft()), row.size());
  }
  QAccessible::State state() const override {
    QAccessible::State s;
    if (!isValid()) {
      s.invalid = true;
      return s;
    }
    s.selectable = true;
    s.focusable = true;
    s.selected = list_->GetSelIndex() == row_;
    // The list widget has the keyboard focus, never a row, so the selected row stands in for it.
    s.focused = s.selected && list_->hasFocus();
    s.disabled = !list_->isEnabled();
    // Whole rows that fit: 100 pixels at 18 each give 5, and row TopRow + 5 is the one cut off at
    // the bottom, still counted as visible. The max avoids a division by zero.
    const int shown = list_->viewport()->height() / std::max(1, list_->RowHeight());
    s.invisible = row_ < list_->TopRow() || row_ > list_->TopRow() + shown;
    s.offscreen = s.invisible;
    return s;
  }
  int row() const { return row_; }

 private:
  QPointer<QtResultList> list_;
  int row_;
};

class ListAccessible final : public QAccessibleWidget {
 public:
  explicit ListAccessible(QtResultList* list) : QAccessibleWidget(list, QAccessible::List) {}
  ~ListAccessible() override { Drop(); }

  QtResultList* list() const { return static_cast<QtResultList*>(widget()); }
  int childCount() const override { return list()->model().rowCount(); }
  // Makes the item on first request and afterwards answers the same one, found through its id in
  // Qt's registry. The range is checked first, so a row beyond the current count gets nullptr even
  // if an item for it is still in `rows_`.
  QAccessibleInterface* child(int index) const override {
    if (index < 0 || index >= childCount()) return nullptr;
    auto it = rows_.find(index);
    if (it == rows_.end()) {
      const QAccessible::Id id =
          QAccessible::registerAccessibleInterface(new RowAccessible(list(), index));
      it = rows_.emplace(index, id).first;
    }
    return QAccessible::accessibleInterface(it->second);
  }
  int indexOfChild(const QAccessibleInterface* child) const override {
    if (!child || child->role() != QAccessible::ListItem) return -1;
    const int row = static_cast<const RowAccessible*>(child)->row();
    const auto it = rows_.find(row);
    // Comparing pointers rejects an item of another list that has the same row number.
    return it != rows_.end() && QAccessible::accessibleInterface(it->second) == child ? row : -1;
  }
  QAccessibleInterface* childAt(int x, int y) const override {
    const QPoint at = list()->viewport()->mapFromGlobal(QPoint(x, y));
    if (!list()->viewport()->rect().contains(at)) return nullptr;
    // A point 40 pixels down with rows of 18 and TopRow 100 is row 102; below the last row,
    // child() answers nullptr.
    const int row = list()->TopRow() + at.y() / std::max(1, list()->RowHeight());
    return child(row);
  }
  QAccessible::State state() const override {
    QAccessible::State s = QAccessibleWidget::state();
    s.selectable = true;
    return s;
  }

  // Deletes the items along with their registrations; clearing the map then keeps child() from
  // looking up dead ids.
  void Drop() {
    for (const auto& [row, id] : rows_) QAccessible::deleteAccessibleInterface(id);
    rows_.clear();
  }

 private:
  // Row to registry id, for rows asked for since the last Drop(); mutable because the const
  // child() fills it.
  mutable std::unordered_map<int, QAccessible::Id> rows_;
};

// The class name check is what makes the downcast valid; nullptr leaves other objects to other
// factories.
QAccessibleInterface* Factory(const QString& className, QObject* object) {
  if (className == QLatin1String("trovix::qt::QtResultList") && object->isWidgetType()) {
    return new ListAccessible(static_cast<QtResultList*>(object));
  }
  return nullptr;
}

// The cast relies on Factory having been installed before, since the query would otherwise yield
// an interface of another type.
ListAccessible* Existing(QtResultList& list) {
  // Only once a screen reader has asked for the list does it have an interface to tell.
  if (!QAccessible::isActive()) return nullptr;
  return static_cast<ListAccessible*>(QAccessible::queryAccessibleInterface(&list));
}

}  // namespace

void InstallResultListAccessible() {
  // A static local is initialised once, so repeated calls don't add the factory again.
  static const bool installed = (QAccessible::installFactory(Factory), true);
  (void)installed;
}

void ResultListCleared(QtResultList& list) {
  if (ListAccessible* a = Existing(list)) {
    // Items go before the event is sent, so a reader that reacts by asking for rows gets new ones.
    a->Drop();
    QAccessibleEvent event(&list, QAccessible::ObjectReorder);
    QAccessible::updateAccessibility(&event);
  }
}

void ResultListSelected(QtResultList& list, int row) {
  if (!Existing(list)) return;
  QAccessibleEvent selection(&list, QAccessible::Selection);
  selection.setChild(row);
  QAccessible::updateAccessibility(&selection);
  // Focus is reported under the same condition as in RowAccessible::state(); with row -1 only the
  // selection event goes out, for the list itself.
  if (row >= 0 && list.hasFocus()) {
    QAccessibleEvent focus(&list, QAccessible::Focus);
    focus.setChild(row);
    QAccessible::updateAccessibility(&focus);
  }
}

}  // namespace trovix::qt
