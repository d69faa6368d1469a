// A stand-in for the desktop's file manager on D-Bus, for the desktop window tests: it
// records what it was asked to show.
#pragma once

#include <QObject>
#include <QStringList>

namespace trovix::testing {

class FakeFileManager final : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
 public:
  QStringList shown;

 public slots:
  void ShowItems(const QStringList& uris, const QString& startupId) {
    (void)startupId;
    shown << uris;
  }
};

}  // namespace trovix::testing
