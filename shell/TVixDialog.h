// The search form: the entry fields, the drives list, "All fixed disks", Search, Stop and the
// Files found list, laid out from template 180. It owns the Qt controls, the search engine
// built over them, the result actions and all search state, and receives every command.
#pragma once

#include <QCheckBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "engine/PathStore.h"
#include "engine/SearchEngine.h"
#include "platform/FileSystem.h"
#include "platform/qt/QtControls.h"
#include "platform/qt/QtFormWindow.h"
#include "platform/qt/QtMessagePump.h"
#include "platform/qt/QtResultList.h"
#include "platform/qt/QtStatusBar.h"
#include "shell/DialogUnits.h"
#include "shell/Routing.h"

namespace trovix::shell {
struct ResultCommands;
class FolderOpener;
}  // namespace trovix::shell

namespace trovix::shell {

class TVixDialog final : public QWidget {
  Q_OBJECT
 public:
  // `fileSystem` serves the drives list and the search; `listCapacity` is the Files found
  // list's capacity.
  explicit TVixDialog(std::unique_ptr<FileSystem> fileSystem,
                      std::size_t listCapacity = qt::kFilesListCapacity);
  ~TVixDialog() override;

  // Run once the frame has built its status bar: the engine is made over the controls, the
  // editor field set, the drives list filled and the current drive selected.
  void SetupWindow(qt::QtStatusBar& statusBar);
  // Dispatches command `id` through the routing table.
  void Command(int id);
  // Runs the enabler of `id` on `enabler`, after making it available when it has a handler.
  void EnableCommand(int id, CommandEnabler& enabler) const;
  // The close check: empties the list and agrees.
  bool CanClose();
  // A close of the frame while a search runs: the close check, then the search is stopped
  // and open boxes are closed; once the search has unwound, onCloseReady is called.
  void CloseDuringSearch();
  bool Searching() const { return searching_; }

  // Called when the commands' availability may have changed (the pump during a search).
  std::function<void()> onUpdateCommands;
  // Called when a search that a close interrupted has unwound.
  std::function<void()> onCloseReady;
  // Called by Exit and Escape: close the frame.
  std::function<void()> onCloseRequest;

  // Handlers and enablers, bound by the routing table.
  void CmSearch();
  void CmStop();
  void CmAllFixed();
  void CmExit();
  void CeExit(CommandEnabler& ce) const;
  void CmSubdirs();
  void CeSubdirs(CommandEnabler& ce) const;
  void CmIgnoreCase();
  void CeIgnoreCase(CommandEnabler& ce) const;
  void CmFoundText();
  void CeFoundText(CommandEnabler& ce) const;
  void CmClearOnSearch();
  void CeClearOnSearch(CommandEnabler& ce) const;
  void CmHelp(int id);
  void SelectCurrentDrive();
  // The list's commands (shell/ResultCommands.cpp).
  void CmCopy();
  void CmClearList();
  void CmSave();
  void CmSaveAs();
  void CmOpen();
  void CmProcess();
  void CmCommand();
  void EvFilesListDoubleClick();
  // The context menu's own commands (shell/DesktopCommands.cpp).
  void CmCopyPath();
  void CmOpenFolder();
  void CeHasEntries(CommandEnabler& ce) const;
  void CeHasSelection(CommandEnabler& ce) const;
  // The result actions, when bound.
  ResultCommands* resultCommands() { return commands_.get(); }
  // Where "Open containing folder" goes.
  FolderOpener& folderOpener();
  // The host path of the selected entry's file; none without a selection or when the file
  // is gone.
  std::optional<std::string> SelectedHostPath() const;

  SearchEngine& engine() { return *engine_; }
  qt::QtResultList& resultList() { return *filesList_; }
  qt::QtFormWindow& formWindow() { return window_; }
  qt::QtMessagePump& pump() { return pump_; }
  const BaseUnits& baseUnits() const { return units_; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void BuildControls();
  void PlaceFilesList();
  // F6 (forward) and Shift+F6: the focus goes to the next of the form's fields, the Files
  // found list and the drives list, passing over a list that is unavailable.
  void CycleFocus(bool forward);

  std::unique_ptr<FileSystem> fileSystem_;
  BaseUnits units_;
  QLineEdit* fileSpec_ = nullptr;
  QLineEdit* searchText_ = nullptr;
  QLineEdit* editor_ = nullptr;
  QPushButton* search_ = nullptr;
  QPushButton* stop_ = nullptr;
  QListWidget* drives_ = nullptr;
  qt::QtResultList* filesList_ = nullptr;
  QCheckBox* allFixed_ = nullptr;
  QRect filesListRect_;  // its template place, in pixels
  std::optional<qt::QtEditControl> fileSpecControl_, searchTextControl_, editorControl_;
  std::optional<qt::QtListControl> drivesControl_;
  qt::QtFormWindow window_;
  qt::QtMessagePump pump_;
  PathStore pathStore_;
  std::optional<SearchEngine> engine_;
  // The result actions with the services they use.
  std::unique_ptr<ResultCommands> commands_;
  friend void BindResultActions(TVixDialog& form);
  friend void BindDesktopCommands(TVixDialog& form);
  std::unique_ptr<FolderOpener> folderOpener_;
  QWidget* lastField_ = nullptr;  // the field F6 comes back to
  QElapsedTimer sinceUpdate_;
  bool searching_ = false;
  qt::QtStatusBar* statusBar_ = nullptr;
  bool closeRequested_ = false;
};

}  // namespace trovix::shell
