// The window as a user drives it: start-up state, the enablers, the options, "All fixed
// disks", searching with Enter, Stop, hints, help and About, closing during a search and
// the list's capacity, on fixture drives.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <functional>
#include <memory>

#include "TempTree.h"
#include "WindowDriver.h"
#include "resources/Resources.h"
#include "shell/DialogUnits.h"
#include "shell/TVixApp.h"

namespace {

using namespace trovix;
using namespace trovix::shell;
using trovix::testing::TempTree;

using trovix::testing::Box;
using trovix::testing::WindowDriver;

// Drives the main window with synthetic mouse, keyboard and menu events on fixture drives, then
// checks what the window, the files list, the status bar and the engine hold. A test lays out its
// drives and files first, opens the window next and then acts on it. ClickSearch runs the whole
// search before it returns, so anything that must happen during a search is posted to the form's
// pump beforehand. Message boxes are collected in `boxes`, unless a test's onModal hook answers
// them itself. Tests that end the program queue the ending action with a timer and then run the
// event loop.
class Window : public WindowDriver {
 protected:
  // Each case of a table starts afresh, with no drive of the case before.
  void SetUp() override { ForgetDrives(); }

  // Opens a popup as a click on its title would, and closes it again.
  bool EnabledInMenu(const char* menuName, int id) {
    // The state is read while the popup is still open, so that anything brought up to date by
    // opening the menu is already in it.
    QMenu* m = PopUp(menuName);
    const bool enabled = action(id)->isEnabled();
    // An open popup grabs the mouse, so leaving it up would swallow the clicks that a test makes
    // next.
    m->hide();
    return enabled;
  }
  // Opens the options popup whatever the id, so it suits the four option commands alone.
  bool CheckedInMenu(int id) {
    QMenu* m = PopUp("OptionsMenu");
    const bool checked = action(id)->isChecked();
    m->hide();
    return checked;
  }

  // Collects the stored bytes of the rows in list order. RowText gives the displayed form, which
  // can differ: a stored byte E9 is displayed as an accented letter.
  std::vector<std::string> Rows() {
    std::vector<std::string> rows;
    for (int i = 0; i < list().Count(); ++i) rows.push_back(list().GetString(i));
    return rows;
  }
};

// Commands that need at least one entry in the list, selected or not.
constexpr int kListCommands[] = {res::CM_SAVE, res::CM_SAVEAS, res::CM_COPY, res::CM_CLEARLIST};
// Commands that need a selected line; a filled list alone leaves them disabled.
constexpr int kSelectionCommands[] = {res::CM_OPEN, res::CM_PROCESS, res::CM_COMMAND};
// The numbers in the tool buttons' object names, in tool bar order without the separators: 104 is
// the widget "button104".
constexpr int kButtons[] = {104, 105, 101, 102, 118, 119, 117, 106};

TEST_F(Window, StartsAsTheFrameAndFormSay) {
  Drives("cd", 'c');
  frame_ = MakeMainWindow();
  for (int id : kButtons) {
    EXPECT_FALSE(W<QToolButton>(qPrintable("button" + QString::number(id)))->isEnabled()) << id;
  }
  frame_->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(frame_.get()));
  Idle();

  EXPECT_EQ(frame_->windowTitle(), "Trovix");
  // The whole window, frame included, takes the rectangle (the offscreen platform draws a
  // frame of its own).
  EXPECT_EQ(frame_->frameGeometry(), QRect(10, 10, 482, 450));
  const Qt::WindowFlags flags = frame_->windowFlags();
  EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
  EXPECT_TRUE(flags & Qt::WindowMinimizeButtonHint);
  EXPECT_FALSE(frame_->windowIcon().isNull());
  EXPECT_NE(frame_->minimumSize(), frame_->maximumSize());  // resizable

  EXPECT_EQ(W<QLineEdit>("fileSpec")->text(), "");
  EXPECT_EQ(W<QLineEdit>("searchText")->text(), "");
  EXPECT_EQ(W<QLineEdit>("editor")->text(), "NOTEPAD.EXE");
  EXPECT_FALSE(W<QCheckBox>("allFixed")->isChecked());
  QListWidget* drives = W<QListWidget>("drives");
  ASSERT_EQ(drives->count(), 2);
  EXPECT_EQ(drives->item(0)->text(), "[-c-]");
  EXPECT_EQ(drives->item(1)->text(), "[-d-]");
  EXPECT_TRUE(drives->item(0)->isSelected());
  EXPECT_FALSE(drives->item(1)->isSelected());
  EXPECT_EQ(list().Count(), 0);

  EXPECT_TRUE(CheckedInMenu(res::CM_SUBDIRS));
  EXPECT_FALSE(CheckedInMenu(res::CM_FOUNDTEXT));
  EXPECT_TRUE(CheckedInMenu(res::CM_IGNORECASE));
  EXPECT_TRUE(CheckedInMenu(res::CM_CLEARONSEARCH));

  EXPECT_EQ(Message(), "");
  EXPECT_EQ(bar().StatusText(), "Ready");
  EXPECT_TRUE(bar().statusSlot().isVisible());
  for (int id : kListCommands) EXPECT_FALSE(action(id)->isEnabled()) << id;
  for (int id : kSelectionCommands) EXPECT_FALSE(action(id)->isEnabled()) << id;
  EXPECT_TRUE(W<QToolButton>("button106")->isEnabled());

  // The menu's items, mnemonics and the tool bar's order.
  QStringList menus;
  for (QAction* a : frame_->menuBar().actions()) menus << a->text();
  EXPECT_EQ(menus, QStringList({"&File", "&Edit", "&Selected", "&Options", "&Help"}));
  QStringList file;
  for (QAction* a : menu("FileMenu")->actions()) file << (a->isSeparator() ? "-" : a->text());
  EXPECT_EQ(file, QStringList({"&Save", "Save &As...", "-", "E&xit"}));
  EXPECT_TRUE(action(res::CM_EXIT)->shortcut().isEmpty());
  QStringList gadgets;
  for (QAction* a : frame_->toolBar().actions()) {
    QWidget* w = frame_->toolBar().widgetForAction(a);
    gadgets << (w->objectName().startsWith("separator") ? QString("|") : w->objectName());
    if (w->objectName().startsWith("separator")) {
      EXPECT_EQ(w->width(), 6);
    }
  }
  EXPECT_EQ(gadgets, QStringList({"button104", "button105", "|", "button101", "button102", "|",
                                  "button118", "button119", "button117", "|", "button106"}));

  // The frame reads as a window, and labels name their fields for screen readers.
  EXPECT_EQ(QAccessible::queryAccessibleInterface(frame_.get())->role(), QAccessible::Window);
  EXPECT_EQ(W<QLineEdit>("fileSpec")->accessibleName(), "File name to search for:");
  EXPECT_EQ(W<QLineEdit>("searchText")->accessibleName(), "Text to search for (if any):");
  EXPECT_EQ(W<QLineEdit>("editor")->accessibleName(), "Editor filespec:");
  EXPECT_EQ(list().accessibleName(), "Files found:");
  EXPECT_EQ(drives->accessibleName(), "Drives to search:");

  // Both slots read as texts; StatusSlot is seven average characters wide.
  for (qt::TextSlot* slot : {&bar().messageSlot(), &bar().statusSlot()}) {
    QAccessibleInterface* readable = QAccessible::queryAccessibleInterface(slot);
    ASSERT_NE(readable, nullptr);
    EXPECT_EQ(readable->role(), QAccessible::StaticText);
    EXPECT_EQ(readable->text(QAccessible::Name).toStdString(), slot->Bytes());
  }
  // A slot given a burst of texts (one per file of a search) shows the last one, soon;
  // screen readers read what it shows.
  auto messageRead = [this] {
    return QAccessible::queryAccessibleInterface(&bar().messageSlot())->text(QAccessible::Name);
  };
  for (int i = 0; i < 1000; ++i) bar().SetMessageText("Searching: C:\\DIR" + std::to_string(i));
  EXPECT_EQ(Message(), "Searching: C:\\DIR999");
  EXPECT_TRUE(QTest::qWaitFor([&] { return messageRead() == "Searching: C:\\DIR999"; }));
  EXPECT_GE(bar().statusSlot().contentsRect().width(),
            7 * bar().statusSlot().fontMetrics().averageCharWidth());
  EXPECT_GE(bar().statusSlot().contentsRect().width(),
            bar().statusSlot().fontMetrics().horizontalAdvance("Working"));
  EXPECT_GT(bar().messageSlot().width(), bar().statusSlot().width());

  // The form fits the frame at its template size, and asks for no minimum of its own.
  EXPECT_GE(form().width(), (271 * form().baseUnits().x + 2) / 4);
  EXPECT_EQ(form().minimumSize(), QSize(0, 0));
  // Base units near 6 by 13 pixels, and room for every label's text and the check box's mark.
  EXPECT_LE(form().baseUnits().x, 6);
  EXPECT_GE(form().baseUnits().y, 12);
  EXPECT_LE(form().baseUnits().y, 13);
  QCheckBox* allFixed = W<QCheckBox>("allFixed");
  EXPECT_GE(allFixed->height(),
            allFixed->style()->pixelMetric(QStyle::PM_IndicatorHeight, nullptr, allFixed));
  EXPECT_GE(allFixed->width(), allFixed->sizeHint().width());
  for (QLabel* label : form().findChildren<QLabel*>()) {
    EXPECT_GE(label->width(), label->sizeHint().width()) << label->text().toStdString();
  }
}

TEST_F(Window, EnablersFollowTheListAndTheSearch) {
  Drives("c");
  for (int i = 0; i < 3; ++i) tree('c').File("f" + std::to_string(i) + ".txt");
  Open();
  // Commands that depend on neither the list nor the selection; they are checked with the list
  // empty and again with a line selected.
  const int always[] = {res::CM_HELPFIELDS,    res::CM_HELPDRIVES, res::CM_HELPFILESLIST,
                        res::CM_HELPSEARCHING, res::CM_ABOUT,      res::CM_SUBDIRS,
                        res::CM_FOUNDTEXT,     res::CM_IGNORECASE, res::CM_CLEARONSEARCH};
  for (int id : always) EXPECT_TRUE(action(id)->isEnabled()) << id;
  // Exit is read through its opened menu, the same way as in the test that looks at it during a
  // search.
  EXPECT_TRUE(EnabledInMenu("FileMenu", res::CM_EXIT));

  ClickSearch();
  Idle();
  ASSERT_EQ(list().Count(), 3);
  for (int id : kListCommands) EXPECT_TRUE(action(id)->isEnabled()) << id;
  // Three rows but no selection: filling the list must not select a line by itself.
  for (int id : kSelectionCommands) EXPECT_FALSE(action(id)->isEnabled()) << id;

  // A click on a line: the selected-file commands within the next idle moment.
  QTest::mouseClick(list().viewport(), Qt::LeftButton, {}, QPoint(20, list().RowHeight() / 2));
  // The selection changes with the click itself; the commands follow in the idle round after it.
  EXPECT_EQ(list().GetSelIndex(), 0);
  Idle();
  for (int id : kSelectionCommands) EXPECT_TRUE(action(id)->isEnabled()) << id;
  for (int id : always) EXPECT_TRUE(action(id)->isEnabled()) << id;

  // Enablers that decide nothing new change no action: no button repaints at every round.
  list().ClearSelection();
  // This round lets the cleared selection disable the selected-file commands. Without it,
  // UpdateCommands below would make that change itself and the count would not be 0.
  Idle();
  int changes = 0;
  // One action of each kind: one that needs a selection, one that needs entries and one that needs
  // neither.
  for (QAction* a : {action(res::CM_OPEN), action(res::CM_COPY), action(res::CM_SUBDIRS)}) {
    // QAction emits this signal whenever a property such as its enabled state changes, so a count
    // of 0 means that nothing was altered.
    QObject::connect(a, &QAction::changed, [&] { ++changes; });
  }
  frame_->UpdateCommands();
  EXPECT_EQ(changes, 0);
  EXPECT_FALSE(action(res::CM_OPEN)->isEnabled());
}

// A double-click on the list reaches Open: with no line selected it starts nothing; with a
// line selected it starts the editor field's program, here one that does not exist.
TEST_F(Window, DoubleClickOnTheListOpens) {
  Drives("c");
  tree('c').File("a.txt");
  Open();
  ClickSearch();
  ASSERT_EQ(list().Count(), 1);
  // A path that cannot be started turns the attempt into an error box, which shows that Open was
  // reached without running a real editor.
  W<QLineEdit>("editor")->setText("/nonexistent/editor");
  const QPoint row(20, list().RowHeight() / 2);
  // Thirty pixels above the bottom edge lies below the single row, so the double-click hits empty
  // space and selects nothing.
  QTest::mouseDClick(list().viewport(), Qt::LeftButton, {}, QPoint(20, list().height() - 30));
  EXPECT_TRUE(boxes.empty());
  // On the row, the double-click both selects the line and opens it; nothing before it made a
  // selection.
  QTest::mouseDClick(list().viewport(), Qt::LeftButton, {}, row);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].caption, "Open Error");
}

TEST_F(Window, EachOptionTwiceRestoresFlagAndCheckMark) {
  Drives("c");
  Open();
  struct Case {
    int id;
    // A pointer to the engine's member, so one loop can read four different flags. They are
    // integers, hence the comparisons with 0.
    std::uint16_t SearchEngine::*flag;
    bool initially;
  };
  const Case cases[] = {{res::CM_SUBDIRS, &SearchEngine::SearchSubdirs, true},
                        {res::CM_FOUNDTEXT, &SearchEngine::DisplayFoundText, false},
                        {res::CM_IGNORECASE, &SearchEngine::IgnoreCase, true},
                        {res::CM_CLEARONSEARCH, &SearchEngine::ClearOnSearch, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(form().engine().*c.flag != 0, c.initially);
    // Triggering the action must change the engine's flag and the check mark together; the second
    // trigger must bring both back, so the options stay in step over repeated use.
    action(c.id)->trigger();
    EXPECT_EQ(form().engine().*c.flag != 0, !c.initially);
    EXPECT_EQ(CheckedInMenu(c.id), !c.initially);
    action(c.id)->trigger();
    EXPECT_EQ(form().engine().*c.flag != 0, c.initially);
    EXPECT_EQ(CheckedInMenu(c.id), c.initially);
  }
}

TEST_F(Window, AllFixedDisksSelectsFromCOnAndGreysTheList) {
  struct Case {
    std::string drives;
    char current;
    std::vector<bool> checked;
  };
  // With drives a to d, the box selects c and d and leaves out a and b. With a, b and d there is
  // no c to start from, and all three are selected.
  const Case cases[] = {{"abcd", 'd', {false, false, true, true}},
                        {"abd", 'a', {true, true, true}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.drives);
    // The framework calls SetUp once per test, not per case, so the loop calls it to drop the
    // drives of the round before.
    SetUp();
    Drives(c.drives, c.current);
    Open();
    QListWidget* drives = W<QListWidget>("drives");
    QCheckBox* box = W<QCheckBox>("allFixed");
    // The user picks another drive first.
    QTest::mouseClick(drives->viewport(), Qt::LeftButton, {},
                      drives->visualItemRect(drives->item(1)).center());
    // Five pixels from the left edge falls on the box's mark, whatever the width of the widget.
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(5, box->height() / 2));
    ASSERT_TRUE(box->isChecked());
    for (int i = 0; i < drives->count(); ++i) {
      EXPECT_EQ(drives->item(i)->isSelected(), c.checked[std::size_t(i)]) << i;
    }
    EXPECT_FALSE(drives->isEnabled());
    // Deaf to clicks while greyed.
    QTest::mouseClick(drives->viewport(), Qt::LeftButton, {},
                      drives->visualItemRect(drives->item(0)).center());
    // The first drive must keep the state the box gave it: unselected in the first case, selected
    // in the second.
    EXPECT_EQ(drives->item(0)->isSelected(), c.checked[0]);

    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(5, box->height() / 2));
    EXPECT_TRUE(drives->isEnabled());
    for (int i = 0; i < drives->count(); ++i) {
      // Character 2 of "[-c-]" is the drive letter. Clearing the box selects the current drive
      // alone; the user's earlier pick, the second item, does not come back.
      EXPECT_EQ(drives->item(i)->isSelected(), drives->item(i)->text()[2] == c.current) << i;
    }
    // The window goes before the next round forgets the drives it was opened on.
    frame_.reset();
  }
}

TEST_F(Window, EnterSearchesAndTheListShowsTheEntries) {
  Drives("c");
  TempTree& c = tree('c');
  // The names cover a lone byte E9, which is not valid UTF-8, a line feed, a valid two-byte UTF-8
  // letter, a name of 74 characters, and one that the pattern must leave out.
  const std::string names[] = {
      "a.txt",   "caf\xe9.txt", "line\nfeed.txt", "\xc3\xbc.txt", std::string(70, 'n') + ".txt",
      "skip.dat"};
  for (const auto& name : names) {
    c.File(name, "x");
    c.SetTime(name, 763049108);  // 1994-03-07 14:05:08 UTC
  }
  Open();
  QLineEdit* filespec = W<QLineEdit>("fileSpec");
  filespec->setFocus();
  QTest::keyClicks(filespec, "*.TXT");
  QTest::keyClick(filespec, Qt::Key_Return);
  Idle();

  // The single byte written to each file is the size of 1 in the rows.
  const std::string prefix = "03/07/94  14:05:08  1\t\tC:\\";
  // ASCII letters are stored in upper case, bytes above 7F stay as they are, and the line feed
  // becomes a question mark. The rows come in byte order, not in the order of creation, so the
  // name starting with byte C3 is last.
  EXPECT_EQ(Rows(), (std::vector<std::string>{
                        prefix + "A.TXT", prefix + "CAF\xe9.TXT", prefix + "LINE?FEED.TXT",
                        prefix + std::string(70, 'N') + ".TXT", prefix + "\xc3\xbc.TXT"}));
  // Shown: UTF-8 where valid, else the Windows character set.
  EXPECT_EQ(list().RowText(1), QString::fromUtf8("03/07/94  14:05:08  1\t\tC:\\CAF\u00e9.TXT"));
  EXPECT_EQ(list().RowText(2), QString::fromUtf8("03/07/94  14:05:08  1\t\tC:\\LINE?FEED.TXT"));
  EXPECT_EQ(list().RowText(4), QString::fromUtf8("03/07/94  14:05:08  1\t\tC:\\\u00fc.TXT"));
  EXPECT_EQ(list().model().rowCount(), 5);
  // Searching backwards from position 0 can match at the very start only, so this is a prefix
  // test. What follows "found in" is left open.
  EXPECT_EQ(Message().rfind("Search complete...5 file(s) found in ", 0), 0u) << Message();

  EXPECT_EQ(bar().StatusText(), "Ready");
  EXPECT_TRUE(list().isEnabled());
  // The horizontal scroll range comes from the extent the engine set.
  const std::int64_t extent = std::int64_t(prefix.size() + 74) * 9;
  EXPECT_EQ(list().GetHorizontalExtent(), extent);
  // The last scroll position puts the end of the extent at the right edge of the viewport.
  EXPECT_EQ(list().horizontalScrollBar()->maximum(), extent - list().viewport()->width());
  EXPECT_TRUE(boxes.empty());

  // Saving an image does not create directories, so the target must exist first.
  QDir().mkpath(TROVIX_SCREENSHOT_DIR);
  const QString shot = TROVIX_SCREENSHOT_DIR "/trovix.png";
  EXPECT_TRUE(frame_->grab().save(shot));

  // Screen readers read the rows as the items of a list; the selected one is marked, and the
  // items go with the rows.
  QAccessibleInterface* readable = QAccessible::queryAccessibleInterface(&list());
  ASSERT_NE(readable, nullptr);
  EXPECT_EQ(readable->role(), QAccessible::List);
  EXPECT_EQ(readable->text(QAccessible::Name), "Files found:");
  ASSERT_EQ(readable->childCount(), 5);
  QAccessibleInterface* item = readable->child(4);
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->role(), QAccessible::ListItem);
  // Read with its columns spaced, not with the tabs that line the paths up.
  EXPECT_EQ(item->text(QAccessible::Name),
            QString::fromUtf8("03/07/94  14:05:08  1  C:\\\u00fc.TXT"));
  EXPECT_EQ(readable->indexOfChild(item), 4);
  EXPECT_FALSE(item->state().selected);
  list().SetSelIndex(4);
  EXPECT_TRUE(item->state().selected);
  // The centre of the item's own rectangle must lead back to the same item, so the rectangle and
  // the hit test agree on coordinates.
  EXPECT_EQ(readable->childAt(item->rect().center().x(), item->rect().center().y()), item);

  // A control byte that reaches the list (a found line may hold one) shows as a mark.
  const int excerpt = list().AddString("--->a\x1b[31mb");
  EXPECT_EQ(list().RowText(excerpt), QString::fromUtf8("--->a^[[31mb"));
  list().ClearList();
  EXPECT_EQ(readable->childCount(), 0);
  // Asking for a row that is gone must give null, not the item handed out before.
  EXPECT_EQ(readable->child(0), nullptr);
}

TEST_F(Window, StopEndsARunningSearchAndExitWaitsForIt) {
  Drives("c");
  // Enough files that the search cannot have finished when its first pump runs the posted message.
  for (int f = 0; f < 200; ++f) tree('c').File("f" + std::to_string(f));
  Open();
  // The flags start at the opposite of what is expected, so a message that was not dispatched
  // cannot pass for a good result.
  bool stopped = false, exitDuring = true, statusDuring = false, listDuring = true;
  // A message posted now is dispatched by the search's first pump.
  form().pump().Post([&] {
    stopped = true;
    exitDuring = EnabledInMenu("FileMenu", res::CM_EXIT);
    statusDuring = bar().StatusText() == "Working";
    listDuring = list().isEnabled();
    ClickSearch();  // ignored while searching
    // The click lands while the outer ClickSearch is still running, and makes that call return
    // early.
    QTest::mouseClick(W<QPushButton>("stop"), Qt::LeftButton);
  });
  ClickSearch();
  ASSERT_TRUE(stopped);
  EXPECT_FALSE(exitDuring);
  EXPECT_TRUE(statusDuring);
  EXPECT_FALSE(listDuring);
  EXPECT_EQ(Message().rfind("Search stopped...", 0), 0u) << Message();
  // Fewer rows than files show that the search ended part of the way through.
  EXPECT_LT(list().Count(), 200);
  EXPECT_TRUE(EnabledInMenu("FileMenu", res::CM_EXIT));
  EXPECT_EQ(bar().StatusText(), "Ready");
}

TEST_F(Window, HintsCoverTheBarAndTheSlotsComeBack) {
  Drives("c");
  Open();
  bar().SetMessageText("before");
  QMenu* file = menu("FileMenu");
  // Unlike exec, popup returns at once, so the test can move the highlight while the menu is open.
  file->popup(frame_->mapToGlobal(QPoint(10, 20)));
  // Highlighting an item is what brings up its hint, as hovering over it would.
  file->setActiveAction(action(res::CM_EXIT));
  EXPECT_TRUE(bar().HintShown());
  EXPECT_EQ(bar().HintText(), "Exit Trovix");
  EXPECT_FALSE(bar().messageSlot().isVisible());
  EXPECT_FALSE(bar().statusSlot().isVisible());
  file->hide();
  EXPECT_FALSE(bar().HintShown());
  EXPECT_TRUE(bar().messageSlot().isVisible());
  EXPECT_TRUE(bar().statusSlot().isVisible());
  // The hint covers the message without replacing it: the text set before the menu opened is still
  // there.
  EXPECT_EQ(Message(), "before");
  EXPECT_EQ(bar().StatusText(), "Ready");

  QToolButton* first = W<QToolButton>("button104");
  QTest::mouseMove(first);
  // The pointer's move has to pass through the event loop before the hint appears.
  Idle();
  EXPECT_EQ(bar().HintText(), "Save file list");
  EXPECT_FALSE(bar().statusSlot().isVisible());
  EXPECT_EQ(first->toolTip(), "Save file list");
  // Moving onto a field leaves the button, which takes the hint away.
  QTest::mouseMove(W<QLineEdit>("fileSpec"));
  Idle();
  EXPECT_FALSE(bar().HintShown());
  EXPECT_TRUE(bar().statusSlot().isVisible());
}

TEST_F(Window, HelpTopicsAndAbout) {
  Drives("c");
  Open();
  struct Case {
    int id;
    const char* caption;
    int paragraphs;
    const char* starts;
  };
  const Case cases[] = {
      {res::CM_HELPFIELDS, "Trovix Help - Fields", 3, "The file name field can contain"},
      {res::CM_HELPDRIVES, "Trovix Help - Drives", 2, "The drives list box allows"},
      {res::CM_HELPFILESLIST, "Trovix Help - Files List", 1, "The files list box contains"},
      {res::CM_HELPSEARCHING, "Trovix Help - Searching", 2, "Enter a full or partial"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.caption);
    boxes.clear();
    action(c.id)->trigger();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, c.caption);
    EXPECT_TRUE(boxes[0].text.startsWith(c.starts));
    // Paragraphs are parted by a blank line, so a text with two such breaks splits into three
    // parts.
    EXPECT_EQ(boxes[0].text.split("\n\n").size(), c.paragraphs);
    EXPECT_EQ(boxes[0].icon, QMessageBox::Information);
    EXPECT_EQ(boxes[0].buttons, 1);
  }
  // The box left over is the last case's, the searching topic. Its full length of 433 characters
  // is checked because the table compares the opening words alone.
  EXPECT_EQ(boxes[0].text.size(), 194 + 239);

  // About: its texts and icon; Escape, Enter and OK each close it.
  int shown = 0;
  QStringList texts;
  // The unknown key is a marker for the third round, which clicks OK instead of pressing a key.
  const Qt::Key keys[] = {Qt::Key_Escape, Qt::Key_Return, Qt::Key_unknown};
  onModal = [&](QWidget* modal) {
    // Returning false leaves other modal windows to the usual handling.
    if (modal->objectName() != "about") return false;
    texts.clear();
    texts << modal->windowTitle();
    for (const char* name : {"product", "version"}) {
      auto* label = modal->findChild<QLabel*>(name);
      texts << label->text();
      EXPECT_TRUE(label->alignment() & Qt::AlignRight);
      EXPECT_GE(label->width(), label->sizeHint().width()) << name;  // nothing cut
    }
    EXPECT_FALSE(modal->findChild<QLabel*>("icon")->pixmap().isNull());
    // Takes the next key at each showing, so the dialog must not be opened more often than the
    // table has entries.
    const Qt::Key key = keys[shown++];
    if (key == Qt::Key_unknown) {
      QTest::mouseClick(modal->findChild<QPushButton*>("ok"), Qt::LeftButton);
    } else {
      QTest::keyClick(modal, key);
    }
    return true;
  };
  for (int i = 0; i < 3; ++i) action(res::CM_ABOUT)->trigger();
  EXPECT_EQ(shown, 3);
  EXPECT_EQ(texts,
            QStringList({"About Trovix", "Trovix Search Utility for Windows", "Version 1.1"}));
  EXPECT_EQ(W<QLineEdit>("editor")->text(), "NOTEPAD.EXE");
}

// Closing the frame while a search runs: the list is cleared at once, the search ends at its
// next step, and the program ends once the search has unwound.
TEST_F(Window, ClosingDuringASearchEndsTheProgramAfterIt) {
  struct Case {
    const char* name;
    bool withBox;
    bool quitRequest;  // the desktop asks the application to quit instead
  };
  // The frame is closed directly, closed from under an open help box, or told to close by a quit
  // request.
  for (const Case c : {Case{"plain", false, false}, Case{"box open", true, false},
                       Case{"quit request", false, true}}) {
    SCOPED_TRACE(c.name);
    SetUp();
    Drives("c");
    for (int f = 0; f < 200; ++f) tree('c').File("f" + std::to_string(f));
    Open();
    // A value that no count can take, so a close that did not run is told apart from an emptied
    // list.
    int countAtClose = -1;
    bool hidden = false;
    bool closed = false;
    auto close = [&] {
      closed = true;
      if (c.quitRequest) {
        QCoreApplication::quit();
      } else {
        frame_->close();
      }
      // Read right after the close, while the search is still on the call stack: the list must
      // already be empty and the frame hidden.
      countAtClose = list().Count();
      hidden = !frame_->isVisible();
    };
    onModal = [&](QWidget* modal) {
      // Once the close has run, later boxes take the usual path and would end up in `boxes`, which
      // is expected to stay empty.
      if (!c.withBox || closed) return false;
      EXPECT_TRUE(qobject_cast<QMessageBox*>(modal));
      close();
      return true;
    };
    // Queued so that the search starts inside exec below, which the closing then has to end.
    QTimer::singleShot(0, frame_.get(), [&] {
      // Dispatched by the search's first pump.
      form().pump().Post([&] {
        if (c.withBox) {
          // Opening the box calls the onModal hook, and the hook closes the frame.
          action(res::CM_HELPFIELDS)->trigger();  // the search waits beneath the box
        } else {
          close();
        }
      });
      ClickSearch();
    });
    // Quitting on the last closed window is switched off for the test run, so exec returns because
    // the program asks to end, not because the frame vanished.
    const int status = QApplication::exec();
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(closed);
    EXPECT_EQ(countAtClose, 0);
    EXPECT_TRUE(hidden);
    EXPECT_FALSE(form().Searching());
    EXPECT_EQ(form().engine().SearchState, SearchStateValue::Idle);
    EXPECT_EQ(bar().StatusText(), "Ready");  // the search ran to its end
    EXPECT_EQ(list().Count(), 0);
    EXPECT_TRUE(boxes.empty());
    frame_.reset();
    // The hook captures this round's locals by reference, so it must not outlive them.
    onModal = nullptr;
  }
}

TEST_F(Window, EscapeEndsTheProgram) {
  Drives("c");
  Open();
  // The key has to arrive while exec is running, since a request to quit made before the loop
  // starts would not end it.
  QTimer::singleShot(0, frame_.get(),
                     [&] { QTest::keyClick(W<QLineEdit>("fileSpec"), Qt::Key_Escape); });
  EXPECT_EQ(QApplication::exec(), 0);
  EXPECT_FALSE(frame_->isVisible());
}

TEST_F(Window, ExitEndsTheProgramWithoutAQuestion) {
  Drives("c");
  tree('c').File("a.txt");
  Open();
  ClickSearch();
  ASSERT_EQ(list().Count(), 1);
  // Queued for the same reason as Escape above: the loop must be running when Exit ends it.
  QTimer::singleShot(0, frame_.get(), [&] { action(res::CM_EXIT)->trigger(); });
  EXPECT_EQ(QApplication::exec(), 0);
  EXPECT_FALSE(frame_->isVisible());
  EXPECT_EQ(list().Count(), 0);  // the close check cleared it
  EXPECT_TRUE(boxes.empty());
}

TEST_F(Window, TheListRefusesEntriesPastItsCapacity) {
  Drives("c");
  for (int f = 0; f < 5; ++f) tree('c').File("f" + std::to_string(f));
  // The argument is the files list's capacity, set below the number of matching files.
  Open(3);
  ClickSearch();
  EXPECT_EQ(list().Count(), 3);
  // Two entries are refused, the fourth and the fifth, yet the notice appears once.
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].caption, "Files List Notice");
  EXPECT_EQ(boxes[0].icon, QMessageBox::Warning);
  // The message counts the files found, not the rows kept: 5 against 3.
  EXPECT_EQ(Message().rfind("Search complete...5 file(s) found in ", 0), 0u) << Message();
}

TEST_F(Window, EntryFieldsTakeWhatTheSearchReads) {
  Drives("c");
  Open();
  struct Case {
    const char* name;
    QString pasted;
    // The limits count bytes, not characters. A file name holds 79 bytes, so two-byte letters stop
    // at 39, as a fortieth would need 80; in the 49 bytes of the search text, 24 fit. The editor
    // field takes all 5000.
    qsizetype kept;  // characters
  };
  const QString longAscii(5000, 'x');
  const QString longAccents(100, QChar(0xE9));  // two bytes each in UTF-8
  const Case cases[] = {{"fileSpec", longAscii, 79},
                        {"searchText", longAscii, 49},
                        {"editor", longAscii, 5000},
                        {"fileSpec", longAccents, 39},
                        {"searchText", longAccents, 24}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QLineEdit* edit = W<QLineEdit>(c.name);
    edit->clear();
    QApplication::clipboard()->setText(c.pasted);
    edit->setFocus();
    // Pasting brings the whole text in at once, a way past any limit that looks at single
    // keystrokes.
    edit->paste();
    EXPECT_EQ(edit->text().size(), c.kept);
  }
  // Control characters and a drive letter reach the engine as typed.
  boxes.clear();
  W<QLineEdit>("fileSpec")->setText("c:\\\t*.*");
  W<QLineEdit>("searchText")->setText("*");
  ClickSearch();
  // Both inputs are refused in one attempt: the file name is reported first, then the expression.
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].caption, "Filename Error");
  EXPECT_EQ(boxes[0].icon, QMessageBox::Critical);
  EXPECT_EQ(boxes[1].text, "Expression is illegal");
  // The engine keeps the specification with its tab and drive letter even though the search was
  // refused.
  EXPECT_EQ(form().engine().LastFileSpec, "c:\\\t*.*");
}

TEST_F(Window, ADriveThatVanishedCountsNothing) {
  Drives("cd");
  tree('c').File("a.txt");
  Open();
  QListWidget* drives = W<QListWidget>("drives");
  // Drive c is already selected as the current one; this adds d, so the search visits both.
  drives->item(1)->setSelected(true);
  // Ending the tree's life in place removes the directory while the window still lists the drive.
  // The object must be built again straight away, because its owner will destroy it once more.
  tree('d').~TempTree();
  new (&tree('d')) TempTree();  // a fresh tree elsewhere; drive d's directory is gone
  ClickSearch();
  // Drive d adds no entry, and the search still completes with the file from c.
  EXPECT_EQ(list().Count(), 1);
  EXPECT_EQ(Message().rfind("Search complete...1 file(s) found in ", 0), 0u) << Message();
}

TEST_F(Window, ADriveVariableNamingNoDirectoryIsLeftOut) {
  Drives("c");
  // Set directly, because Drives would create a directory for the letter.
  setenv("TROVIX_DRIVE_D", "/nonexistent/trovix-drive", 1);
  ::testing::internal::CaptureStderr();
  // The variables are read as the window opens, so the opening has to lie between the start and
  // the end of the capture.
  Open();
  const std::string err = ::testing::internal::GetCapturedStderr();
  // The environment belongs to the whole process; a variable left set would reach the tests that
  // follow.
  unsetenv("TROVIX_DRIVE_D");
  EXPECT_NE(err.find("trovix: TROVIX_DRIVE_D=/nonexistent/trovix-drive names no directory\n"),
            std::string::npos)
      << err;
  QListWidget* drives = W<QListWidget>("drives");
  ASSERT_EQ(drives->count(), 1);
  EXPECT_EQ(drives->item(0)->text(), "[-c-]");
}

TEST_F(Window, AltAndAMnemonicOpensItsMenu) {
  Drives("c");
  Open();
  const std::pair<Qt::Key, const char*> mnemonics[] = {{Qt::Key_F, "FileMenu"},
                                                       {Qt::Key_E, "EditMenu"},
                                                       {Qt::Key_S, "SelectedMenu"},
                                                       {Qt::Key_O, "OptionsMenu"},
                                                       {Qt::Key_H, "HelpMenu"}};
  for (const auto& [key, name] : mnemonics) {
    // The focus starts in a text field, where a letter not taken as a mnemonic would be typed.
    W<QLineEdit>("fileSpec")->setFocus();
    QTest::keyClick(W<QLineEdit>("fileSpec"), key, Qt::AltModifier);
    Idle();
    EXPECT_TRUE(menu(name)->isVisible()) << name;
    // Closed before the next round, since an open menu would take the next key itself.
    menu(name)->hide();
    Idle();
  }
  EXPECT_EQ(W<QLineEdit>("fileSpec")->text(), "");  // no letter reached the field
}

// A command chosen from a menu by its mnemonic and Enter gives the keyboard back to the
// form's field that had it, whether the menu bar held the keyboard before (Escape that
// closed another popup leaves it there) or not.
TEST_F(Window, AMenuCommandGivesTheKeyboardBackToTheForm) {
  Drives("c");
  Open();
  struct Case {
    const char* field;
    bool escapedFromFile;  // Alt+F and Escape first: the menu bar holds the keyboard
    Qt::Key mnemonic;
    const char* menuName;
  };
  const Case cases[] = {{"fileSpec", true, Qt::Key_O, "OptionsMenu"},
                        {"searchText", true, Qt::Key_H, "HelpMenu"},
                        {"fileSpec", false, Qt::Key_O, "OptionsMenu"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.field) + (c.escapedFromFile ? " after Escape " : " ") + c.menuName);
    auto* field = W<QLineEdit>(c.field);
    field->setFocus();
    field->clear();
    Idle();
    if (c.escapedFromFile) {
      QTest::keyClick(field, Qt::Key_F, Qt::AltModifier);
      Idle();
      ASSERT_TRUE(menu("FileMenu")->isVisible());
      QTest::keyClick(menu("FileMenu"), Qt::Key_Escape);
      Idle();
      ASSERT_FALSE(menu("FileMenu")->isVisible());
      ASSERT_TRUE(W<QWidget>("menuBar")->hasFocus());
    }
    boxes.clear();
    QTest::keyClick(QApplication::focusWidget(), c.mnemonic, Qt::AltModifier);
    Idle();
    ASSERT_TRUE(menu(c.menuName)->isVisible());
    QTest::keyClick(menu(c.menuName), Qt::Key_Return);
    Idle();
    EXPECT_FALSE(menu(c.menuName)->isVisible());
    EXPECT_EQ(boxes.size(), c.mnemonic == Qt::Key_H ? 1u : 0u);  // Help's first topic
    EXPECT_EQ(QApplication::focusWidget(), field);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_X);
    EXPECT_EQ(field->text(), "x");
  }
}

// The About box and the message boxes draw their own frame, since a window manager would add
// a minimise button and a window menu to any frame it drew: a caption bar above the client
// area, which no control covers; About's client area is its template's, every control
// inside it; a close button on the message boxes alone, which closes the box; the caption
// moves the box.
TEST_F(Window, TheAboutBoxAndTheMessageBoxesHaveTheirOwnFrame) {
  Drives("c");
  Open();
  struct Case {
    int id;
    const char* modal;
    bool closeButton;
  };
  const Case cases[] = {{res::CM_ABOUT, "about", false}, {res::CM_HELPDRIVES, "messageBox", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.modal);
    bool shown = false;
    onModal = [&](QWidget* modal) {
      shown = true;
      EXPECT_EQ(modal->objectName(), c.modal);
      auto* frame = modal->findChild<QWidget*>("dialogFrame");
      if (!frame) {
        ADD_FAILURE() << "no frame";
        QTest::keyClick(modal, Qt::Key_Escape);
        return true;
      }
      const QRect client = modal->contentsRect();
      EXPECT_GT(client.top(), client.left());  // room for the caption above the border
      if (c.id == res::CM_ABOUT) {
        const res::DialogTemplate& t = res::AboutTemplate();
        EXPECT_EQ(client.size(),
                  ToPixels(MeasureBaseUnits(modal->font()), 0, 0, t.width, t.height).size());
      }
      for (QWidget* control : modal->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (control == frame || !control->isVisible()) continue;
        EXPECT_TRUE(client.contains(control->geometry())) << control->objectName().toStdString();
      }
      // Dragged by the caption, the box follows the pointer.
      const QPoint caption(frame->width() / 2, client.top() / 2);
      const QPoint before = modal->pos();
      QTest::mousePress(frame, Qt::LeftButton, {}, caption);
      QTest::mouseMove(frame, caption + QPoint(30, 20));
      QTest::mouseRelease(frame, Qt::LeftButton, {}, caption + QPoint(30, 20));
      EXPECT_EQ(modal->pos(), before + QPoint(30, 20));
      EXPECT_TRUE(modal->isVisible());  // a click on the caption closes nothing

      auto* close = frame->findChild<QToolButton*>("close");
      EXPECT_EQ(close != nullptr, c.closeButton);
      if (close) {
        EXPECT_TRUE(QRect(0, 0, modal->width(), client.top())
                        .contains(QRect(close->mapTo(modal, QPoint(0, 0)), close->size())));
        QTest::mouseClick(close, Qt::LeftButton);
      } else {
        QTest::keyClick(modal, Qt::Key_Escape);
      }
      EXPECT_FALSE(modal->isVisible());
      return true;
    };
    action(c.id)->trigger();
    Idle();
    EXPECT_TRUE(shown);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  }
}

// Every modal box of the form gives the keyboard back to the form's window when it closes,
// to the field that had it: a key typed next reaches that field.
TEST_F(Window, EveryBoxGivesTheKeyboardBackWhenItCloses) {
  Drives("c");
  tree('c').File("a.txt");
  Open();
  ClickSearch();
  ASSERT_EQ(list().Count(), 1);
  QTest::mouseClick(list().viewport(), Qt::LeftButton, {}, QPoint(20, list().RowHeight() / 2));
  ASSERT_EQ(list().GetSelIndex(), 0);
  struct Case {
    int id;
    const char* modal;  // answered with Escape; empty: a message box, answered with OK
  };
  const Case cases[] = {{res::CM_ABOUT, "about"},
                        {res::CM_HELPFIELDS, ""},
                        {res::CM_SAVEAS, "saveAsDialog"},
                        {res::CM_COMMAND, "inputDialog"}};
  auto* field = W<QLineEdit>("searchText");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    field->setFocus();
    field->clear();
    Idle();
    std::string shown;
    onModal = [&](QWidget* modal) {
      if (!*c.modal) return false;
      shown = modal->objectName().toStdString();
      QTest::keyClick(modal, Qt::Key_Escape);
      return true;
    };
    boxes.clear();
    ASSERT_TRUE(action(c.id)->isEnabled());
    action(c.id)->trigger();
    Idle();
    EXPECT_EQ(shown, c.modal);
    EXPECT_EQ(boxes.size(), *c.modal ? 0u : 1u);
    EXPECT_EQ(QApplication::activeWindow(), frame_.get());
    EXPECT_EQ(QApplication::focusWidget(), field);
    if (QApplication::focusWidget()) QTest::keyClick(QApplication::focusWidget(), Qt::Key_X);
    EXPECT_EQ(field->text(), "x");
  }
}

TEST_F(Window, GrowingTheFrameGrowsOnlyTheFilesList) {
  Drives("c");
  Open();
  const QRect listBefore = list().geometry();
  const QRect searchBefore = W<QPushButton>("search")->geometry();
  const QRect drivesBefore = W<QListWidget>("drives")->geometry();
  const QSize frameBefore = frame_->size();
  frame_->resize(700, 600);
  Idle();
  EXPECT_EQ(list().geometry().topLeft(), listBefore.topLeft());
  // The list takes up the frame's whole growth: a frame 218 pixels wider makes the list 218 pixels
  // wider.
  EXPECT_EQ(list().width(), listBefore.width() + 700 - frameBefore.width());
  EXPECT_EQ(list().height(), listBefore.height() + 600 - frameBefore.height());
  EXPECT_EQ(W<QPushButton>("search")->geometry(), searchBefore);
  EXPECT_EQ(W<QListWidget>("drives")->geometry(), drivesBefore);
}

TEST_F(Window, TabMovesThroughTheTabStopsInTemplateOrder) {
  Drives("c");
  Open();
  // Qt reports a focus widget for the active window, so without this wait focusWidget could return
  // null.
  ASSERT_TRUE(QTest::qWaitForWindowActive(frame_.get()));
  W<QLineEdit>("fileSpec")->setFocus();
  QStringList order;
  for (int i = 0; i < 6; ++i) {
    // The name is noted before Tab is pressed, so the first entry is the field the walk starts
    // from. Neither the drives list nor the files list is among the stops.
    order << QApplication::focusWidget()->objectName();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  }
  EXPECT_EQ(order, QStringList({"fileSpec", "searchText", "editor", "allFixed", "search", "stop"}));
  // The sixth Tab leaves "stop" and wraps round to the first field.
  EXPECT_EQ(QApplication::focusWidget()->objectName(), "fileSpec");
}

}  // namespace
