// The found file on the desktop: its URI, its drag data, and its folder shown.
#include "DesktopCommands.h"

#include <QClipboard>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QFile>
#include <QGuiApplication>
#include <system_error>

#include "ResultCommands.h"
#include "actions/ResultActions.h"
#include "platform/posix/PosixProgramStarter.h"
#include "shell/TVixDialog.h"

namespace trovix::shell {

QByteArray FileUri(std::string_view hostPath) {
  const QByteArray bytes(hostPath.data(), qsizetype(hostPath.size()));
  return "file://" + bytes.toPercentEncoding("/");
}

std::string ContainingFolder(std::string_view hostPath) {
  const std::size_t slash = hostPath.rfind('/');
  if (slash == std::string_view::npos) return ".";
  return std::string(hostPath.substr(0, slash == 0 ? 1 : slash));
}

QMimeData* FileMimeData(std::string_view hostPath) {
  auto* data = new QMimeData;
  data->setData("text/uri-list", FileUri(hostPath) + "\r\n");
  data->setData("text/plain", QByteArray(hostPath.data(), qsizetype(hostPath.size())));
  data->setData(
      "text/plain;charset=utf-8",
      QFile::decodeName(QByteArray(hostPath.data(), qsizetype(hostPath.size()))).toUtf8());
  return data;
}

FolderOpener::FolderOpener(QDBusConnection bus, QObject* parent)
    : QObject(parent), bus_(std::move(bus)) {}

FolderOpener::~FolderOpener() {
  for (std::future<void>& start : starts_) start.wait();
}

void FolderOpener::Show(const std::string& hostPath) {
  const std::string folder = ContainingFolder(hostPath);
  if (!bus_.isConnected()) {
    OpenWithXdgOpen(folder);
    return;
  }
  QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.FileManager1",
                                                     "/org/freedesktop/FileManager1",
                                                     "org.freedesktop.FileManager1", "ShowItems");
  call << QStringList{QString::fromLatin1(FileUri(hostPath))} << QString();
  // A file manager being started on demand may take a while; one that never answers counts
  // as none after 10 s.
  auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call, 10'000), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this,
          [this, watcher, folder](QDBusPendingCallWatcher*) {
            watcher->deleteLater();
            if (watcher->isError()) {
              OpenWithXdgOpen(folder);
            } else {
              emit settled(true);
            }
          });
}

void FolderOpener::OpenWithXdgOpen(const std::string& folder) {
  std::erase_if(starts_, [](std::future<void>& start) {
    return start.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  });
  // The environment is read here, on the window's thread; the start runs on its own.
  auto start = [this, folder, environment = StartEnvironment::FromProcess()] {
    PosixProgramStarter starter(environment, [](const StartEnvironment&) { return std::string(); });
    const unsigned code = starter.Start({"xdg-open", folder});
    QMetaObject::invokeMethod(
        this,
        [this, code] {
          if (code <= 32 && onStartFailed) onStartFailed(code);
          emit settled(false);
        },
        Qt::QueuedConnection);
  };
  try {
    starts_.push_back(std::async(std::launch::async, start));
  } catch (const std::system_error&) {
    start();  // no thread to be had: started from here
  }
}

namespace {
constexpr std::string_view kCopyPathCaption = "Copy Path Error";
constexpr std::string_view kFolderCaption = "Folder Error";
}  // namespace

void BindDesktopCommands(TVixDialog& form) {
  form.resultList().dragData = [&form](int row) -> QMimeData* {
    // The entry dragged is the one the press selected.
    if (row != form.resultList().GetSelIndex()) return nullptr;
    const std::optional<std::string> path = form.SelectedHostPath();
    return path ? FileMimeData(*path) : nullptr;
  };
}

std::optional<std::string> TVixDialog::SelectedHostPath() const {
  if (!commands_) return std::nullopt;
  const std::optional<std::string> dosPath = commands_->actions.SelectedPath();
  if (!dosPath) return std::nullopt;
  return fileSystem_->HostPath(*dosPath);
}

// Both commands act on the file the walk found; one gone since is reported as Open reports
// it, under the command's own caption.
void TVixDialog::CmCopyPath() {
  if (resultList().GetSelIndex() < 0) return;
  const std::optional<std::string> path = SelectedHostPath();
  if (!path) {
    window_.MessageBox(StartErrorMessage(kStartFileNotFound), kCopyPathCaption, MbIconExclamation);
    return;
  }
  QMimeData* data = FileMimeData(*path);
  data->removeFormat("text/uri-list");  // a pasted path is text; a file goes by dragging
  if (QClipboard* clipboard = QGuiApplication::clipboard()) {
    clipboard->setMimeData(data);  // the clipboard owns it from here on
  } else {
    delete data;
  }
}

void TVixDialog::CmOpenFolder() {
  if (resultList().GetSelIndex() < 0) return;
  const std::optional<std::string> path = SelectedHostPath();
  if (!path) {
    window_.MessageBox(StartErrorMessage(kStartFileNotFound), kFolderCaption, MbIconExclamation);
    return;
  }
  FolderOpener& opener = folderOpener();
  opener.Show(*path);
}

// Made at its first use: the session bus is connected to only when the file manager is
// first asked.
FolderOpener& TVixDialog::folderOpener() {
  if (!folderOpener_) {
    folderOpener_ = std::make_unique<FolderOpener>(QDBusConnection::sessionBus());
    folderOpener_->onStartFailed = [this](unsigned code) {
      window_.MessageBox(StartErrorMessage(code), kFolderCaption, MbIconExclamation);
    };
  }
  return *folderOpener_;
}

}  // namespace trovix::shell
