// The entry fields and the drives list.
#include "platform/qt/QtControls.h"

#include "platform/dos/AsciiCase.h"
#include "platform/qt/DisplayText.h"

namespace trovix::qt {

QtEditControl::QtEditControl(QLineEdit& edit, std::size_t maxBytes)
    : edit_(edit), maxBytes_(maxBytes) {
  // Zero means no limit: Trim is never connected.
  if (maxBytes_ == 0) return;
  // Qt counts UTF-16 units here, and each takes at least one byte in UTF-8, so this cap never
  // refuses text that would fit; Trim does the exact check in bytes.
  edit_.setMaxLength(int(maxBytes_));
  QObject::connect(&edit_, &QLineEdit::textChanged, &edit_, [this] { Trim(); });
}

// A character outside ASCII takes more than one byte: drop whole characters from the end
// until the bytes fit.
void QtEditControl::Trim() {
  const QString text = edit_.text();
  if (std::size_t(text.toUtf8().size()) <= maxBytes_) return;
  const int cursor = edit_.cursorPosition();
  const QString kept = QString::fromUtf8(Utf8Prefix(text, maxBytes_));
  // This emits textChanged and enters Trim again; the nested call finds that the bytes fit and
  // returns. It also moves the cursor, hence the restore below, clamped to the shorter text.
  edit_.setText(kept);
  edit_.setCursorPosition(std::min(cursor, int(kept.size())));
}

int QtEditControl::LineLength() const {
  return int(edit_.text().toUtf8().size());
}

void QtEditControl::SetText(std::string_view text) {
  edit_.setText(FieldText(text));
}

// The result is a byte offset into the UTF-8 form, not a character index: finding "a" in "éa"
// gives 2.
int QtEditControl::Find(std::string_view needle) const {
  const QByteArray text = edit_.text().toUtf8();
  const std::size_t at =
      FindIgnoringAsciiCase(std::string_view(text.constData(), std::size_t(text.size())), needle);
  return at == std::string_view::npos ? -1 : int(at);
}

std::string QtEditControl::GetLine(std::size_t bufferSize) const {
  // One byte of the buffer is set aside, as for a terminator; without this check a size of 0 would
  // wrap around in the subtraction.
  if (bufferSize == 0) return {};
  return Utf8Prefix(edit_.text(), bufferSize - 1);
}

QtListControl::QtListControl(QListWidget& list) : list_(list) {
  list_.setSelectionMode(QAbstractItemView::MultiSelection);
}

int QtListControl::Count() const {
  return list_.count();
}

int QtListControl::AddString(std::string_view text) {
  // Sorted list: the entry goes before the first one that sorts after it.
  const QString item = DisplayText(text);
  int at = 0;
  // Equal entries count as sorting before the new one, so duplicates stay in order of arrival:
  // adding "B" to a, b, c returns 2. Indexes from there on shift up by one.
  while (at < list_.count() && list_.item(at)->text().compare(item, Qt::CaseInsensitive) <= 0) {
    ++at;
  }
  list_.insertItem(at, item);
  return at;
}

std::string QtListControl::GetString(int index) const {
  const QListWidgetItem* item = list_.item(index);
  return item ? item->text().toStdString() : std::string();
}

std::vector<int> QtListControl::GetSelIndexes(int maxCount) const {
  std::vector<int> selected;
  // The lowest indexes win when more than maxCount are selected; a maxCount of 0 or less gives an
  // empty result.
  for (int i = 0; i < list_.count() && int(selected.size()) < maxCount; ++i) {
    if (list_.item(i)->isSelected()) selected.push_back(i);
  }
  return selected;
}

bool QtListControl::GetSel(int index) const {
  const QListWidgetItem* item = list_.item(index);
  return item && item->isSelected();
}

void QtListControl::SetSel(int index, bool select) {
  if (QListWidgetItem* item = list_.item(index)) item->setSelected(select);
}

void QtListControl::Enable(bool enable) {
  list_.setEnabled(enable);
}
bool QtListControl::IsEnabled() const {
  return list_.isEnabled();
}

}  // namespace trovix::qt
