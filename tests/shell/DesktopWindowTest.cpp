// What the window adds around the form for a Linux desktop, driven as a user would on the
// offscreen platform: F6 between the fields and the lists, the Files found list's context
// menu and its commands, "Copy path", drags, the file manager, hints of unavailable menu
// items, scroll bars, accessible names, keys kept in order while a screen reader's bridge
// holds them, and the pump's clock waking for input.
#include "DesktopWindowTest.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusServer>
#include <QDir>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QToolBar>
#include <QToolButton>
#include <QWindow>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <thread>

#include "ActionsSupport.h"
#include "TempTree.h"
#include "WindowDriver.h"
#include "platform/qt/QtApplication.h"
#include "resources/Resources.h"
#include "shell/DesktopCommands.h"
#include "shell/TVixApp.h"

namespace {

using namespace trovix;
using namespace trovix::shell;
using trovix::testing::TempTree;
using trovix::testing::WindowDriver;

class Desktop : public WindowDriver {
 protected:
  Desktop() {
    setenv("TROVIX_DRIVE_C", drive.root().c_str(), 1);
    if (chdir(drive.root().c_str()) != 0) ADD_FAILURE() << "chdir";
  }
  ~Desktop() override {
    frame_.reset();
    unsetenv("TROVIX_DRIVE_C");
    unsetenv("TROVIX_DRIVE_D");
    if (chdir("/") != 0) ADD_FAILURE() << "chdir";
  }

  void Search(const QString& filespec) {
    W<QLineEdit>("fileSpec")->setText(filespec);
    QTest::mouseClick(W<QPushButton>("search"), Qt::LeftButton);
    Idle();
  }
  QString Focused() {
    QWidget* w = QApplication::focusWidget();
    return w ? w->objectName() : QString();
  }
  void Key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QTest::keyClick(QApplication::focusWidget(), key, modifiers);
    Idle();
  }
  QPoint RowPoint(int row) { return QPoint(20, row * list().RowHeight() + list().RowHeight() / 2); }
  QStringList MenuTexts(QMenu& menu) {
    QStringList texts;
    for (QAction* a : menu.actions()) texts << (a->isSeparator() ? QString("-") : a->text());
    return texts;
  }
  QByteArray Clipboard(const char* format) {
    const QMimeData* data = QApplication::clipboard()->mimeData();
    return data ? data->data(format) : QByteArray();
  }

  TempTree drive;
};

TEST_F(Desktop, F6MovesAmongTheFieldsAndTheListsAndLeavesTabAlone) {
  drive.File("a.txt");
  drive.File("b.txt");
  drive.File("c.txt");
  Open();
  ASSERT_TRUE(QTest::qWaitForWindowActive(frame_.get()));
  Search("*.TXT");
  ASSERT_EQ(list().Count(), 3);
  W<QLineEdit>("fileSpec")->setFocus();
  Idle();
  QStringList order{Focused()};
  for (int i = 0; i < 3; ++i) {
    Key(Qt::Key_F6);
    order << Focused();
  }
  EXPECT_EQ(order, QStringList({"fileSpec", "filesList", "drives", "fileSpec"}));
  Key(Qt::Key_F6, Qt::ShiftModifier);
  EXPECT_EQ(Focused(), "drives");
  Key(Qt::Key_F6, Qt::ShiftModifier);
  EXPECT_EQ(Focused(), "filesList");

  // Back in the fields, F6 lands where the focus last was there.
  W<QLineEdit>("editor")->setFocus();
  Key(Qt::Key_F6);
  EXPECT_EQ(Focused(), "filesList");
  Key(Qt::Key_F6, Qt::ShiftModifier);
  EXPECT_EQ(Focused(), "editor");

  // In the Files found list the arrows, Home and End move the selection.
  Key(Qt::Key_F6);
  ASSERT_EQ(Focused(), "filesList");
  struct Step {
    Qt::Key key;
    int selected;
  };
  const Step steps[] = {{Qt::Key_Down, 0}, {Qt::Key_Down, 1}, {Qt::Key_End, 2},
                        {Qt::Key_Down, 2}, {Qt::Key_Home, 0}, {Qt::Key_Up, 0}};
  for (const Step& s : steps) {
    Key(s.key);
    EXPECT_EQ(list().GetSelIndex(), s.selected) << s.key;
  }
  // The selection moved by keys makes the selected-file commands available.
  EXPECT_TRUE(action(res::CM_OPEN)->isEnabled());

  // In the drives list the arrows move among the drives and Space toggles one, as clicks
  // toggle them.
  setenv("TROVIX_DRIVE_D", drive.root().c_str(), 1);
  frame_.reset();
  Open();
  QListWidget* drives = W<QListWidget>("drives");
  ASSERT_EQ(drives->count(), 2);
  W<QLineEdit>("fileSpec")->setFocus();
  Key(Qt::Key_F6);
  Key(Qt::Key_F6);
  ASSERT_EQ(Focused(), "drives");
  Key(Qt::Key_End);
  Key(Qt::Key_Space);
  EXPECT_TRUE(drives->item(0)->isSelected());
  EXPECT_TRUE(drives->item(1)->isSelected());
  Key(Qt::Key_Home);
  Key(Qt::Key_Space);
  EXPECT_FALSE(drives->item(0)->isSelected());

  // A greyed drives list is passed over.
  QCheckBox* allFixed = W<QCheckBox>("allFixed");
  QTest::mouseClick(allFixed, Qt::LeftButton, {}, QPoint(5, allFixed->height() / 2));
  ASSERT_FALSE(drives->isEnabled());
  W<QLineEdit>("fileSpec")->setFocus();
  Key(Qt::Key_F6);
  EXPECT_EQ(Focused(), "filesList");
  Key(Qt::Key_F6);
  EXPECT_EQ(Focused(), "fileSpec");

  // Tab keeps the template's order, the lists left out.
  QStringList tabs;
  for (int i = 0; i < 6; ++i) {
    tabs << Focused();
    Key(Qt::Key_Tab);
  }
  EXPECT_EQ(tabs, QStringList({"fileSpec", "searchText", "editor", "allFixed", "search", "stop"}));
}

TEST_F(Desktop, TheContextMenuOffersTheListsCommandsWithTheirEnablers) {
  drive.File("a.txt");
  drive.File("b.txt");
  Open();
  Search("*.TXT");
  ASSERT_EQ(list().Count(), 2);
  QMenu& menu = frame_->contextMenu();

  // A right click on an entry selects it and opens the menu where the pointer is.
  QContextMenuEvent click(QContextMenuEvent::Mouse, RowPoint(1),
                          list().viewport()->mapToGlobal(RowPoint(1)));
  QApplication::sendEvent(list().viewport(), &click);
  Idle();
  EXPECT_EQ(list().GetSelIndex(), 1);
  ASSERT_TRUE(menu.isVisible());
  EXPECT_EQ(MenuTexts(menu), QStringList({"&Open", "&Process", "&Command...", "&Copy", "-",
                                          "Copy pat&h", "Open containing &folder"}));
  for (QAction* a : menu.actions()) {
    if (!a->isSeparator()) {
      EXPECT_TRUE(a->isEnabled()) << a->text().toStdString();
    }
  }
  // The items are the menu bar's own: one action per command.
  EXPECT_EQ(menu.actions()[0], action(res::CM_OPEN));
  EXPECT_EQ(menu.actions()[3], action(res::CM_COPY));
  // Its items show their hints as the menu bar's do.
  menu.setActiveAction(action(CM_COPYPATH));
  EXPECT_EQ(bar().HintText(), "Copy the full path of the selected file to the clipboard");
  menu.hide();
  EXPECT_FALSE(bar().HintShown());

  // Below the entries a right click opens nothing.
  QContextMenuEvent below(QContextMenuEvent::Mouse, QPoint(20, list().viewport()->height() - 5),
                          list().viewport()->mapToGlobal(QPoint(20, 5)));
  QApplication::sendEvent(list().viewport(), &below);
  Idle();
  EXPECT_FALSE(menu.isVisible());

  // From the keyboard: Shift+F10 and the Menu key, once each however they are reported.
  list().setFocus();
  for (const auto& [key, modifiers] :
       {std::pair{Qt::Key_F10, Qt::ShiftModifier}, std::pair{Qt::Key_Menu, Qt::NoModifier}}) {
    SCOPED_TRACE(key);
    int shown = 0;
    const auto counter = QObject::connect(&menu, &QMenu::aboutToShow, [&] { ++shown; });
    QTest::keyClick(&list(), key, modifiers);
    QContextMenuEvent fromKey(QContextMenuEvent::Keyboard, QPoint(5, 5),
                              list().viewport()->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(list().viewport(), &fromKey);
    Idle();
    EXPECT_TRUE(menu.isVisible());
    EXPECT_EQ(shown, 1);
    QObject::disconnect(counter);
    menu.hide();
    Idle();
  }

  // Without a selection the selected-file items are unavailable and Copy is not.
  list().ClearSelection();
  QTest::keyClick(&list(), Qt::Key_F10, Qt::ShiftModifier);
  Idle();
  ASSERT_TRUE(menu.isVisible());
  for (int id : {res::CM_OPEN, res::CM_PROCESS, res::CM_COMMAND, CM_COPYPATH, CM_OPENFOLDER}) {
    EXPECT_FALSE(action(id)->isEnabled()) << id;
  }
  EXPECT_TRUE(action(res::CM_COPY)->isEnabled());
  // An unavailable item can still be highlighted and shows its hint.
  menu.setActiveAction(action(res::CM_OPEN));
  EXPECT_EQ(menu.activeAction(), action(res::CM_OPEN));
  EXPECT_EQ(bar().HintText(), "Open selected file with specified editor");
  menu.hide();
}

TEST_F(Desktop, ContextMenuCommandsActOnTheSelectedEntrysFile) {
  const std::string odd = "caf\xe9 #1.txt";  // not UTF-8, a blank and a hash
  drive.Dir("sub");
  drive.File("sub/" + odd);
  drive.File("plain.txt");
  Open();
  Search("*.TXT");
  ASSERT_EQ(list().Count(), 2);
  QMenu& menu = frame_->contextMenu();
  auto choose = [&](int row, int id) {
    list().SetSelIndex(row);
    QTest::keyClick(&list(), Qt::Key_Menu);
    Idle();
    ASSERT_TRUE(menu.isVisible());
    ASSERT_TRUE(action(id)->isEnabled());
    action(id)->trigger();
    menu.hide();
    Idle();
  };
  const int oddRow = list().GetString(0).find("PLAIN") == std::string::npos ? 0 : 1;

  // "Copy path": the host path of the file, byte for byte, as text.
  choose(oddRow, CM_COPYPATH);
  EXPECT_EQ(Clipboard("text/plain").toStdString(), drive.Path("sub/" + odd));
  EXPECT_FALSE(QApplication::clipboard()->mimeData()->hasFormat("text/uri-list"));
  choose(1 - oddRow, CM_COPYPATH);
  EXPECT_EQ(QApplication::clipboard()->text().toStdString(), drive.Path("plain.txt"));

  // Copy from the context menu is the menu bar's Copy: every entry.
  choose(oddRow, res::CM_COPY);
  EXPECT_EQ(Clipboard("text/plain").toStdString(),
            list().GetString(0) + "\n" + list().GetString(1) + "\n");

  // Open runs the form's Open: the editor field's program, here one that does not exist.
  W<QLineEdit>("editor")->setText("/nonexistent/editor");
  choose(oddRow, res::CM_OPEN);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].caption, "Open Error");

  // A file gone since the search is reported, and nothing is copied or shown.
  QApplication::clipboard()->setText("before");
  std::filesystem::remove(drive.Path("plain.txt"));
  choose(1 - oddRow, CM_COPYPATH);
  choose(1 - oddRow, CM_OPENFOLDER);
  ASSERT_EQ(boxes.size(), 3u);
  EXPECT_EQ(boxes[1].caption, "Copy Path Error");
  EXPECT_EQ(boxes[1].text, "The specified file was not found");
  EXPECT_EQ(boxes[2].caption, "Folder Error");
  EXPECT_EQ(QApplication::clipboard()->text(), "before");
}

TEST_F(Desktop, AnEntryDragsOutAsItsFilesUri) {
  const std::string odd = "caf\xe9 #1.txt";
  drive.File(odd);
  Open();
  Search("*.TXT");
  ASSERT_EQ(list().Count(), 1);
  QSignalSpy started(&list(), &qt::QtResultList::dragStarted);
  QByteArray uris;
  QObject::connect(&list(), &qt::QtResultList::dragStarted,
                   [&](const QMimeData* data) { uris = data->data("text/uri-list"); });
  QWidget* viewport = list().viewport();
  // A click is no drag.
  QTest::mouseClick(viewport, Qt::LeftButton, {}, RowPoint(0));
  EXPECT_EQ(started.count(), 0);
  QTest::mousePress(viewport, Qt::LeftButton, {}, RowPoint(0));
  QTest::mouseMove(viewport, RowPoint(0) + QPoint(QApplication::startDragDistance() + 5, 0));
  QTest::mouseRelease(viewport, Qt::LeftButton, {},
                      RowPoint(0) + QPoint(QApplication::startDragDistance() + 5, 0));
  ASSERT_EQ(started.count(), 1);
  EXPECT_EQ(uris.toStdString(), "file://" + drive.root() + "/caf%E9%20%231.txt\r\n");

  // What each path becomes.
  struct Case {
    std::string path, uri, folder;
  };
  const Case cases[] = {{"/a/b.txt", "file:///a/b.txt", "/a"},
                        {"/top.txt", "file:///top.txt", "/"},
                        {"/x y/%z?\n.txt", "file:///x%20y/%25z%3F%0A.txt", "/x y"},
                        {"/\xc3\xbc/~_-.", "file:///%C3%BC/~_-.", "/\xc3\xbc"}};
  for (const Case& c : cases) {
    EXPECT_EQ(FileUri(c.path).toStdString(), c.uri);
    EXPECT_EQ(ContainingFolder(c.path), c.folder);
  }
}

// The file manager's part of D-Bus, on a private connection: what it was asked to show.
TEST_F(Desktop, TheFileManagerIsAskedToShowTheFileElseXdgOpenOpensItsFolder) {
  QDBusServer server;
  ASSERT_TRUE(server.isConnected()) << server.lastError().message().toStdString();
  trovix::testing::FakeFileManager manager;
  bool serve = true;
  QObject::connect(&server, &QDBusServer::newConnection, [&](const QDBusConnection& peer) {
    if (serve) {
      QDBusConnection(peer).registerObject("/org/freedesktop/FileManager1", &manager,
                                           QDBusConnection::ExportAllSlots);
    }
  });
  const QString name = "fileManagerPeer";
  QDBusConnection peer = QDBusConnection::connectToPeer(server.address(), name);
  ASSERT_TRUE(peer.isConnected());
  {
    FolderOpener opener(peer);
    QSignalSpy settled(&opener, &FolderOpener::settled);
    opener.Show("/srv/caf\xe9/a b.txt");
    ASSERT_TRUE(settled.wait(20'000));
    EXPECT_TRUE(settled.at(0).at(0).toBool());
    EXPECT_EQ(manager.shown, QStringList({"file:///srv/caf%E9/a%20b.txt"}));
  }
  QDBusConnection::disconnectFromPeer(name);

  // No file manager on the bus, or no bus: xdg-open on the folder.
  TempTree scratch;
  scratch.Dir("bin");
  std::filesystem::create_symlink(trovix::testing::kRecorder, scratch.Path("bin/xdg-open"));
  const std::string savedPath = std::getenv("PATH") ? std::getenv("PATH") : "";
  setenv("PATH", (scratch.Path("bin") + ":" + savedPath).c_str(), 1);
  setenv("TROVIX_RECORD", scratch.Path("record").c_str(), 1);
  serve = false;
  const QString second = "noFileManagerPeer";
  QDBusConnection empty = QDBusConnection::connectToPeer(server.address(), second);
  for (const QDBusConnection& bus : {empty, QDBusConnection(QString("noSuchConnection"))}) {
    FolderOpener opener(bus);
    QSignalSpy settled(&opener, &FolderOpener::settled);
    opener.Show(drive.Path("f.txt"));
    ASSERT_TRUE(settled.wait(20'000));
    EXPECT_FALSE(settled.at(0).at(0).toBool());
    const auto record = trovix::testing::WaitForRecord(scratch.Path("record"));
    ASSERT_TRUE(record);
    EXPECT_EQ(record->argv, (std::vector<std::string>{"xdg-open", drive.root()}));
    std::filesystem::remove(scratch.Path("record"));
  }
  QDBusConnection::disconnectFromPeer(second);

  // xdg-open missing too: the start failure is reported.
  setenv("PATH", scratch.Path("none").c_str(), 1);
  {
    FolderOpener opener(QDBusConnection(QString("noSuchConnection")));
    unsigned failed = 0;
    opener.onStartFailed = [&](unsigned code) { failed = code; };
    QSignalSpy settled(&opener, &FolderOpener::settled);
    opener.Show(drive.Path("f.txt"));
    ASSERT_TRUE(settled.wait(20'000));
    EXPECT_EQ(failed, kStartFileNotFound);
  }
  setenv("PATH", savedPath.c_str(), 1);
  unsetenv("TROVIX_RECORD");
}

TEST_F(Desktop, UnavailableMenuItemsAreHighlightedWithTheirHints) {
  Open();
  // An empty list: Alt+F lands on Save, unavailable, and shows its hint.
  W<QLineEdit>("fileSpec")->setFocus();
  QTest::keyClick(W<QLineEdit>("fileSpec"), Qt::Key_F, Qt::AltModifier);
  Idle();
  QMenu* file = menu("FileMenu");
  ASSERT_TRUE(file->isVisible());
  EXPECT_FALSE(action(res::CM_SAVE)->isEnabled());
  EXPECT_EQ(file->activeAction(), action(res::CM_SAVE));
  EXPECT_EQ(bar().HintText(), "Save file list");
  QTest::keyClick(file, Qt::Key_Down);
  EXPECT_EQ(file->activeAction(), action(res::CM_SAVEAS));
  EXPECT_EQ(bar().HintText(), "Save file list under different name");
  // An unavailable item does nothing when chosen.
  QTest::keyClick(file, Qt::Key_Return);
  Idle();
  EXPECT_TRUE(boxes.empty());
  file->hide();
}

TEST_F(Desktop, TheListsScrollBarsShowWhenNeeded) {
  struct Case {
    const char* name;
    int files;
    std::size_t nameLength;
    bool vertical, horizontal;
  };
  const Case cases[] = {{"empty", 0, 5, false, false},
                        {"few short", 3, 5, false, false},
                        {"many short", 60, 5, true, false},
                        {"one long", 1, 200, false, true},
                        {"many long", 60, 200, true, true}};
  QDir().mkpath(TROVIX_SCREENSHOT_DIR);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempTree tree;
    setenv("TROVIX_DRIVE_C", tree.root().c_str(), 1);
    ASSERT_EQ(chdir(tree.root().c_str()), 0);
    for (int i = 0; i < c.files; ++i) {
      const std::string stem = std::to_string(i);
      tree.File(stem + std::string(c.nameLength - stem.size(), 'n') + ".txt");
    }
    Open();
    Search("*.TXT");
    ASSERT_EQ(list().Count(), c.files);
    EXPECT_EQ(list().verticalScrollBar()->isVisible(), c.vertical);
    EXPECT_EQ(list().horizontalScrollBar()->isVisible(), c.horizontal);
    if (c.vertical) {
      // The last entry can be scrolled to and shows whole.
      list().SetSelIndex(c.files - 1);
      EXPECT_GT(list().TopRow(), 0);
    }
    EXPECT_TRUE(frame_->grab().save(QString(TROVIX_SCREENSHOT_DIR "/scroll-bars-") +
                                    QString(c.name).replace(' ', '-') + ".png"));
    frame_.reset();
  }
}

TEST_F(Desktop, ButtonsAndBarsReadByTheirNamesAndTheFrameResizesFreely) {
  Open();
  for (int id : res::ToolBarGadgets()) {
    if (id == 0) continue;
    auto* button = W<QToolButton>(qPrintable("button" + QString::number(id)));
    QAccessibleInterface* readable = QAccessible::queryAccessibleInterface(button);
    EXPECT_EQ(readable->text(QAccessible::Name).toStdString(), res::HintString(id)) << id;
  }
  EXPECT_EQ(QAccessible::queryAccessibleInterface(&bar())->text(QAccessible::Name), "Status bar");
  EXPECT_EQ(QAccessible::queryAccessibleInterface(&bar())->role(), QAccessible::StatusBar);
  // The tool bar's extension button, shown when the frame is too narrow for the buttons.
  frame_->resize(120, 300);
  Idle();
  auto* more = frame_->toolBar().findChild<QToolButton*>("qt_toolbar_ext_button");
  ASSERT_NE(more, nullptr);
  EXPECT_TRUE(more->isVisible());
  EXPECT_FALSE(QAccessible::queryAccessibleInterface(more)->text(QAccessible::Name).isEmpty());
  // No minimum beyond what the frame's bars need.
  EXPECT_EQ(frame_->size(), QSize(120, 300));
  EXPECT_LE(frame_->minimumSizeHint().width(), 120);
  // In a form lower than its template the list gives up room, its bottom edge and scroll
  // bar still inside the form.
  frame_->resize(482, 380);
  Idle();
  EXPECT_LT(form().height(), (220 * form().baseUnits().y + 4) / 8);
  EXPECT_LE(list().geometry().bottom(), form().height());
}

// A stand-in for Qt's AT-SPI bridge as it behaves while a client listens: every key press
// and release the window system delivers is held and, once the client has answered, handed
// back to the window it was meant for.
class HoldingBridge final : public QObject {
 public:
  HoldingBridge() { qApp->installEventFilter(this); }
  ~HoldingBridge() override { qApp->removeEventFilter(this); }
  bool eventFilter(QObject* target, QEvent* event) override {
    if (!event->spontaneous() ||
        (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease)) {
      return false;
    }
    auto* key = static_cast<QKeyEvent*>(event);
    held_.push_back(
        {target, new QKeyEvent(key->type(), key->key(), key->modifiers(), key->nativeScanCode(),
                               key->nativeVirtualKey(), key->nativeModifiers(), key->text(),
                               key->isAutoRepeat(), key->count())});
    return true;
  }
  // The client answers: every held key goes back to its window.
  void Answer() {
    for (auto& [target, event] : held_) QCoreApplication::postEvent(target, event);
    held_.clear();
  }
  std::size_t Held() const { return held_.size(); }

 private:
  std::deque<std::pair<QPointer<QObject>, QKeyEvent*>> held_;
};

TEST_F(Desktop, KeysActOnceAndInOrderWhileAScreenReadersBridgeHoldsThem) {
  ASSERT_TRUE(qobject_cast<qt::QtApplication*>(qApp));
  drive.File("a.txt");
  Open();
  ASSERT_TRUE(QTest::qWaitForWindowActive(frame_.get()));
  W<QLineEdit>("fileSpec")->setFocus();
  QWindow* window = frame_->windowHandle();
  std::optional<HoldingBridge> holding;
  holding.emplace();
  HoldingBridge& bridge = *holding;
  // A chord typed faster than the client answers: Alt down, F, Alt up.
  auto chord = [&](Qt::Key letter) {
    QTest::keyPress(window, Qt::Key_Alt, Qt::AltModifier);
    QTest::keyPress(window, letter, Qt::AltModifier);
    QTest::keyRelease(window, letter, Qt::AltModifier);
    QTest::keyRelease(window, Qt::Key_Alt);
  };
  auto answered = [&] {
    bridge.Answer();
    Idle();
  };
  chord(Qt::Key_F);
  EXPECT_FALSE(menu("FileMenu")->isVisible());  // the shortcut waits its turn
  answered();
  ASSERT_TRUE(menu("FileMenu")->isVisible());
  // Escape closes the menu and nothing else.
  QTest::keyClick(window, Qt::Key_Escape);
  answered();
  EXPECT_FALSE(menu("FileMenu")->isVisible());
  EXPECT_TRUE(frame_->isVisible());

  // Enter on Options > Search subdirectories toggles it and starts no search.
  ASSERT_NE(form().engine().SearchSubdirs, 0);
  chord(Qt::Key_O);
  answered();
  ASSERT_TRUE(menu("OptionsMenu")->isVisible());
  QTest::keyClick(window, Qt::Key_Return);
  answered();
  EXPECT_FALSE(menu("OptionsMenu")->isVisible());
  EXPECT_EQ(form().engine().SearchSubdirs, 0);
  EXPECT_EQ(list().Count(), 0);
  EXPECT_EQ(Message(), "");
  EXPECT_EQ(bridge.Held(), 0u);
  EXPECT_EQ(static_cast<qt::QtApplication*>(qApp)->HeldKeys(), 0u);

  // Without a bridge holding keys nothing waits: the shortcut acts at once, and typing
  // reaches the field.
  holding.reset();
  chord(Qt::Key_F);
  EXPECT_TRUE(menu("FileMenu")->isVisible());
  QTest::keyClick(window, Qt::Key_Escape);
  Idle();
  EXPECT_FALSE(menu("FileMenu")->isVisible());
  W<QLineEdit>("fileSpec")->setFocus();
  for (Qt::Key letter : {Qt::Key_A, Qt::Key_B}) QTest::keyClick(window, letter);
  EXPECT_EQ(W<QLineEdit>("fileSpec")->text(), "ab");
  EXPECT_TRUE(frame_->isVisible());
}

TEST(Pump, TheClockRaisesTheFlagWhenInputWaits) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  qt::QtMessagePump pump;
  pump.StartClock({fds[0]});
  EXPECT_TRUE(pump.ClockRunning());
  ASSERT_EQ(::write(fds[1], "x", 1), 1);
  // The clock's thread notices the byte; the pump then lets Qt run.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (pump.InputsSeen() == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  EXPECT_GT(pump.InputsSeen(), 0u);
  EXPECT_TRUE(pump.Waiting());
  char byte;
  ASSERT_EQ(::read(fds[0], &byte, 1), 1);
  pump.DispatchWaiting();
  EXPECT_FALSE(pump.Waiting());
  // A descriptor that hangs up is no reason to keep the clock from stopping.
  ::close(fds[1]);
  pump.StopClock();
  EXPECT_FALSE(pump.ClockRunning());
  ::close(fds[0]);
  // Offscreen there is neither an X connection nor an accessibility bus to watch.
  EXPECT_TRUE(qt::InputDescriptors().empty());
}

}  // namespace
