// What the Files found list offers a Linux desktop besides the form's own commands: a found
// file as a URI (for "Copy path", drags and the file manager), and the file shown in its
// folder by the desktop's file manager, or the folder opened by xdg-open where there is none.
#pragma once

#include <QDBusConnection>
#include <QMimeData>
#include <QObject>
#include <functional>
#include <future>
#include <string>
#include <string_view>
#include <vector>

namespace trovix::shell {

class TVixDialog;

// Lets the Files found list's entries be dragged out as their files; run by SetupWindow.
void BindDesktopCommands(TVixDialog& form);

// The file:// URI of a host path: every byte outside the unreserved characters and "/"
// percent-encoded, so that any name, UTF-8 or not, comes through exactly.
QByteArray FileUri(std::string_view hostPath);
// The folder holding `hostPath` ("/" for a file in the root).
std::string ContainingFolder(std::string_view hostPath);
// The data of a drag or a copy of one file: text/uri-list with its URI, and its path as
// text.
QMimeData* FileMimeData(std::string_view hostPath);

// Shows files in their folders. The file manager is asked over D-Bus
// (org.freedesktop.FileManager1.ShowItems) without waiting for its answer; when it cannot be
// asked or answers with an error, `xdg-open` is started on the folder, without a shell, on
// a thread of its own, since starting a program may block.
class FolderOpener final : public QObject {
  Q_OBJECT
 public:
  // `bus` is where the file manager is asked: the session bus in the program.
  explicit FolderOpener(QDBusConnection bus, QObject* parent = nullptr);
  // Waits for the xdg-open starts still under way.
  ~FolderOpener() override;

  void Show(const std::string& hostPath);

  // Called on the window's thread with the start code when xdg-open could not be started.
  std::function<void(unsigned code)> onStartFailed;

 signals:
  // Emitted on the window's thread once a request is settled: by the file manager
  // (`byFileManager`) or by the start of xdg-open.
  void settled(bool byFileManager);

 private:
  void OpenWithXdgOpen(const std::string& folder);

  QDBusConnection bus_;
  std::vector<std::future<void>> starts_;
};

}  // namespace trovix::shell
