// The clipboard over QClipboard and QMimeData.
#include "platform/qt/QtClipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include "platform/qt/DisplayText.h"

namespace trovix::qt {

bool QtClipboard::SetText(std::string_view bytes) {
  QClipboard* clipboard = QGuiApplication::clipboard();
  if (clipboard == nullptr) return false;
  auto* data = new QMimeData;
  data->setData("text/plain", QByteArray(bytes.data(), qsizetype(bytes.size())));
  // QMimeData::text() and the clipboard's UTF-8 targets read this form.
  data->setData("text/plain;charset=utf-8", DisplayText(bytes, LineFeeds::Kept).toUtf8());
  clipboard->setMimeData(data);  // the clipboard owns it from here on
  return true;
}

}  // namespace trovix::qt
