// The main frame: menu 160, the tool bar, the search form as client and the status bar with
// its hints. It passes every command and enabler query to the form.
#pragma once

#include <QAction>
#include <QElapsedTimer>
#include <QMenuBar>
#include <QProxyStyle>
#include <QToolBar>
#include <QWidget>
#include <map>
#include <memory>

#include "platform/qt/QtStatusBar.h"
#include "shell/TVixDialog.h"

namespace trovix::shell {

class TVixDecFrame final : public QWidget {
  Q_OBJECT
 public:
  TVixDecFrame(const QString& title, TVixDialog& client);
  ~TVixDecFrame() override;

  // Runs the enablers of every command (the tool bar's buttons and the menu items).
  void UpdateCommands();
  QAction* action(int id) const;
  qt::QtStatusBar& statusBar() { return *statusBar_; }
  QToolBar& toolBar() { return *toolBar_; }
  QMenuBar& menuBar() { return *menuBar_; }
  QMenu& contextMenu() { return *contextMenu_; }
  TVixDialog& form() { return client_; }

 protected:
  bool event(QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void BuildMenu();
  void BuildToolBar();
  void BuildContextMenu();
  // Hints in the status bar for the highlighted item, availability from the enablers.
  void TrackHints(QMenu& menu);
  void FitFrame();
  void ShowHint(int id);
  void UpdateMenu(QMenu& menu);
  void LeaveMenuBar();

  TVixDialog& client_;
  std::unique_ptr<QProxyStyle> menuStyle_;  // the menus' style; they are deleted before it
  QMenuBar* menuBar_;
  QMenu* contextMenu_ = nullptr;
  QToolBar* toolBar_;
  qt::QtStatusBar* statusBar_;
  std::map<int, QAction*> actions_;
  QMetaObject::Connection idle_;
  bool fitted_ = false;  // the client has given up the window manager's frame, or never will
  QElapsedTimer shownFor_;
};

}  // namespace trovix::shell
