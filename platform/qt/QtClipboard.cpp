// The clipboard over QClipboard and QMimeData.
#include "platform/qt/QtClipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include "platform/qt/DisplayText.h"

namespace trovix::qt {

bool QtClipboard::SetLines(const std::vector<std::string>& lines) {
  QClipboard* clipboard = QGuiApplication::clipboard();
  if (clipboard == nullptr) return false;
  QByteArray bytes;
  // Each line decoded on its own, as the list shows its entry: one name that is not UTF-8
  // leaves the others as they are (decoding the whole text at once would read every line
  // in the Windows character set).
  QString shown;
  for (const std::string& line : lines) {
    bytes.append(line.data(), qsizetype(line.size()));
    bytes.append('\n');
    shown += DisplayText(line);
    shown += QChar('\n');
  }
  auto* data = new QMimeData;
  data->setData("text/plain", bytes);
  // QMimeData::text() reads this form, also in another Qt program pasting over X or
  // Wayland, which asks for it before plain text.
  data->setData("text/plain;charset=utf-8", shown.toUtf8());
  clipboard->setMimeData(data);  // the clipboard owns it from here on
  return true;
}

}  // namespace trovix::qt
