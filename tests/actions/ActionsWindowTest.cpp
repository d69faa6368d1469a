// The list's commands in the window, driven as a user would through the menus and the tool
// bar on the offscreen platform: Save and Save As through Qt's file dialog, Copy onto the
// clipboard, Open, Process and Command... starting the argument recorder, the double-click.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QClipboard>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <cstdlib>
#include <filesystem>
#include <functional>

#include "ActionsSupport.h"
#include "TempTree.h"
#include "WindowDriver.h"
#include "resources/Resources.h"
#include "shell/TVixApp.h"

namespace {

using namespace trovix;
using namespace trovix::shell;
using trovix::testing::TempTree;

using trovix::testing::Box;
using trovix::testing::WindowDriver;

class ActionsWindow : public WindowDriver {
 protected:
  // Drive c alone, the working directory on it.
  ActionsWindow() : drive((Drives("c"), tree('c'))) {
    scratch.Dir("bin");
    scratch.Dir("home");
    std::filesystem::create_symlink(trovix::testing::kRecorder, scratch.Path("bin/myedit"));
    // The tests' programs come first on PATH; whatever they start stays in the scratch
    // folder, HOME included.
    savedPath_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", (scratch.Path("bin") + ":" + savedPath_).c_str(), 1);
    savedHome_ = std::getenv("HOME") ? std::getenv("HOME") : "";
    setenv("HOME", scratch.Path("home").c_str(), 1);
    setenv("TROVIX_RECORD", RecordPath().c_str(), 1);
  }

  ~ActionsWindow() override {
    frame_.reset();
    unsetenv("TROVIX_RECORD");
    setenv("PATH", savedPath_.c_str(), 1);
    setenv("HOME", savedHome_.c_str(), 1);
  }

  QToolButton* button(int id) { return W<QToolButton>(qPrintable("button" + QString::number(id))); }
  // A menu item chosen from its menu, as a user would: the menu opened, the item triggered.
  void Choose(const char* menuName, int id) {
    QMenu* menu = PopUp(menuName);
    ASSERT_TRUE(action(id)->isEnabled()) << id;
    action(id)->trigger();
    menu->hide();
  }
  void Click(int id) {
    Idle();  // the enablers have run
    ASSERT_TRUE(button(id)->isEnabled()) << id;
    QTest::mouseClick(button(id), Qt::LeftButton);
  }

  void Search(const QString& filespec) {
    QLineEdit* field = W<QLineEdit>("fileSpec");
    field->setText(filespec);
    ClickSearch();
    Idle();
  }
  void SetEditor(const QString& text) { W<QLineEdit>("editor")->setText(text); }
  // Clicks the row of the entry that ends with `upperName`.
  void ClickRow(const std::string& upperName) {
    for (int i = 0; i < list().Count(); ++i) {
      const std::string entry = list().GetString(i);
      if (entry.size() >= upperName.size() &&
          entry.compare(entry.size() - upperName.size(), upperName.size(), upperName) == 0) {
        list().SetSelIndex(i);
        Idle();
        return;
      }
    }
    ADD_FAILURE() << "no entry ends with " << upperName;
  }

  std::string RecordPath() const { return scratch.Path("record"); }
  std::vector<std::string> Received() {
    const auto record = trovix::testing::WaitForRecord(RecordPath());
    if (!record) {
      ADD_FAILURE() << "the program did not run";
      return {};
    }
    std::filesystem::remove(RecordPath());
    return record->argv;
  }

  // The Save As dialog's answer: the name typed (nothing: Cancel); `seen` gets what it
  // showed.
  struct SaveDialogSeen {
    QString title, nameField, directory, defaultSuffix;
    QStringList filters;
    bool native = true, confirmsOverwrite = true, acceptSave = false;
    QFileDialog::FileMode mode = QFileDialog::ExistingFile;
  };
  void AnswerSaveDialog(std::optional<QString> name, SaveDialogSeen* seen, int* shown) {
    onModal = [=](QWidget* modal) {
      auto* dialog = qobject_cast<QFileDialog*>(modal);
      if (!dialog) return false;
      ++*shown;
      auto* field = dialog->findChild<QLineEdit*>("fileNameEdit");
      EXPECT_NE(field, nullptr);
      if (seen) {
        seen->title = dialog->windowTitle();
        seen->nameField = field ? field->text() : QString();
        seen->directory = dialog->directory().absolutePath();
        seen->defaultSuffix = dialog->defaultSuffix();
        seen->filters = dialog->nameFilters();
        seen->native = !dialog->testOption(QFileDialog::DontUseNativeDialog);
        seen->confirmsOverwrite = !dialog->testOption(QFileDialog::DontConfirmOverwrite);
        seen->acceptSave = dialog->acceptMode() == QFileDialog::AcceptSave;
        seen->mode = dialog->fileMode();
      }
      if (!name || !field) {
        dialog->reject();
      } else {
        field->setText(*name);
        QTest::keyClick(field, Qt::Key_Return);
      }
      return true;
    };
  }

  std::string ListFile(const std::string& filespec) {
    std::string out =
        "Search File Spec: " + filespec + "\r\nSearch Text     : \r\n\r\nFiles found:\r\n\r\n";
    for (int i = 0; i < list().Count(); ++i) out += list().GetString(i) + "\r\n";
    return out;
  }

  TempTree& drive;
  TempTree scratch;

 private:
  std::string savedPath_, savedHome_;
};

TEST_F(ActionsWindow, UntitledFlowThroughTheFileDialog) {
  drive.File("a.txt");
  drive.File("b.doc");
  Open();
  Search("*.TXT");
  ASSERT_EQ(list().Count(), 1);

  // The first Save As, from the tool bar, cancelled.
  int shown = 0;
  SaveDialogSeen seen;
  AnswerSaveDialog(std::nullopt, &seen, &shown);
  Click(res::CM_SAVEAS);
  EXPECT_EQ(shown, 1);
  EXPECT_EQ(seen.title, "Save As");
  EXPECT_EQ(seen.nameField, "");
  EXPECT_EQ(seen.directory, QDir::currentPath());
  EXPECT_EQ(seen.filters, QStringList{"Vix File Lists (*.VXL) (*.vxl)"});
  EXPECT_EQ(seen.defaultSuffix, "Vxl");
  EXPECT_FALSE(seen.native);
  EXPECT_FALSE(seen.confirmsOverwrite);
  EXPECT_TRUE(seen.acceptSave);
  EXPECT_EQ(seen.mode, QFileDialog::AnyFile);
  EXPECT_EQ(form().engine().Untitled, 1);

  // Save from the File menu: still Untitled, so the dialog again, with an empty name; a new
  // file named without an extension, in a folder whose full name alone is past 80
  // characters.
  const std::string longName(90, 'd');
  scratch.Dir(longName);
  const std::string folder = scratch.Path(longName);
  const std::string file = folder + "/results.Vxl";
  AnswerSaveDialog(QString::fromStdString(folder + "/results"), &seen, &shown);
  Choose("FileMenu", res::CM_SAVE);
  EXPECT_EQ(shown, 2);
  EXPECT_EQ(seen.nameField, "");
  EXPECT_EQ(form().engine().Untitled, 0);
  EXPECT_EQ(trovix::testing::ReadFile(file), ListFile("*.TXT"));

  // Named: Save As starts in the list file's folder with its name.
  AnswerSaveDialog(std::nullopt, &seen, &shown);
  Choose("FileMenu", res::CM_SAVEAS);
  EXPECT_EQ(shown, 3);
  EXPECT_EQ(seen.nameField, "results.Vxl");
  EXPECT_EQ(seen.directory, QString::fromStdString(folder));

  // Clear list, a new search, Save: the same file at once, no dialog.
  Click(res::CM_CLEARLIST);
  EXPECT_EQ(list().Count(), 0);
  Search("*.DOC");
  Click(res::CM_SAVE);
  Idle();
  EXPECT_EQ(shown, 3);
  EXPECT_EQ(trovix::testing::ReadFile(file), ListFile("*.DOC"));
  EXPECT_TRUE(boxes.empty());
}

TEST_F(ActionsWindow, AFullDiskIsReportedAndNoSave) {
  drive.File("a.txt");
  std::filesystem::create_symlink("/dev/full", scratch.Path("full.vxl"));
  Open();
  Search("*.*");
  int shown = 0;
  AnswerSaveDialog(QString::fromStdString(scratch.Path("full.vxl")), nullptr, &shown);
  Click(res::CM_SAVE);
  Idle();
  EXPECT_EQ(shown, 1);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].caption, "File Error");
  EXPECT_EQ(boxes[0].text, "Unable to open file");
  EXPECT_EQ(boxes[0].icon, QMessageBox::Warning);
  EXPECT_EQ(form().engine().Untitled, 1);
}

TEST_F(ActionsWindow, SaveDuringASearchWritesWhatIsListedSoFar) {
  for (int f = 0; f < 50; ++f) drive.File("f" + std::to_string(f) + ".txt");
  for (int f = 0; f < 50; ++f) drive.File("g" + std::to_string(f) + ".doc");
  Open();
  Search("*.TXT");
  ASSERT_EQ(list().Count(), 50);
  // The next search keeps this list, so entries are listed when it starts.
  Choose("OptionsMenu", res::CM_CLEARONSEARCH);
  const std::string file = scratch.Path("during.vxl");
  int shown = 0;
  AnswerSaveDialog(QString::fromStdString(file), nullptr, &shown);
  int atSave = -1;
  std::string expected;
  // A message posted now is dispatched by the search's first pump: Save from the tool bar.
  form().pump().Post([&] {
    EXPECT_TRUE(form().Searching());
    atSave = list().Count();
    expected = ListFile("*.DOC");  // the running search's header
    ASSERT_TRUE(button(res::CM_SAVE)->isEnabled());
    QTest::mouseClick(button(res::CM_SAVE), Qt::LeftButton);
  });
  Search("*.DOC");
  EXPECT_EQ(shown, 1);
  ASSERT_GE(atSave, 50);
  EXPECT_EQ(trovix::testing::ReadFile(file), expected);
  // The search went on after the save.
  EXPECT_LT(atSave, 100);
  EXPECT_EQ(list().Count(), 100);
  EXPECT_TRUE(boxes.empty());
}

TEST_F(ActionsWindow, CopyPutsTheBytesAndTheShownTextOnTheClipboard) {
  Open();
  QApplication::clipboard()->setText("before");
  list().AddString("0123456789");
  list().AddString("abcd");
  list().AddString("12/31/99  00:00:00  7\t\tC\xe9");  // 25 bytes, the last not UTF-8
  list().Publish();
  Click(res::CM_COPY);
  const QMimeData* data = QApplication::clipboard()->mimeData();
  ASSERT_NE(data, nullptr);
  const QByteArray bytes = data->data("text/plain");
  EXPECT_EQ(bytes.size(), 42);
  EXPECT_EQ(bytes.toStdString(), "0123456789\nabcd\n12/31/99  00:00:00  7\t\tC\xe9\n");
  EXPECT_EQ(data->text(),
            QString::fromUtf8("0123456789\nabcd\n12/31/99  00:00:00  7\t\tC\u00e9\n"));
  EXPECT_EQ(list().Count(), 3);
}

// The UTF-8 form is the list's text entry by entry: a name that is not UTF-8 does not turn
// the others into the Windows character set, and a found line's controls show as marked.
TEST_F(ActionsWindow, CopyDecodesEachEntryOnItsOwn) {
  struct Entry {
    const char* bytes;
    const char* shown;  // UTF-8
  };
  const Entry entries[] = {
      {"01/04/127  10:00:00  5\t\tC:\\\xc3\xa9.TXT", "01/04/127  10:00:00  5\t\tC:\\\xc3\xa9.TXT"},
      // e acute and 0x80, the euro sign in the Windows character set
      {"01/04/127  10:00:00  5\t\tC:\\\xe9\x80.TXT",
       "01/04/127  10:00:00  5\t\tC:\\\xc3\xa9\xe2\x82\xac.TXT"},
      {"--->a\x1b[1mb\rc", "--->a^[[1mb^Mc"},
  };
  Open();
  std::string bytes;
  std::string shown;
  for (const Entry& e : entries) {
    list().AddString(e.bytes);
    bytes += std::string(e.bytes) + "\n";
    shown += std::string(e.shown) + "\n";
  }
  list().Publish();
  Click(res::CM_COPY);
  const QMimeData* data = QApplication::clipboard()->mimeData();
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data->data("text/plain").toStdString(), bytes);
  EXPECT_EQ(data->data("text/plain;charset=utf-8").toStdString(), shown);
  EXPECT_EQ(data->text().toStdString(), shown);
  // What the list shows, entry by entry.
  for (int i = 0; i < int(std::size(entries)); ++i) {
    EXPECT_EQ(list().model().index(i, 0).data().toString().toStdString(), entries[i].shown) << i;
  }
}

TEST_F(ActionsWindow, OpenProcessAndCommandStartProgramsOnTheSelectedFile) {
  drive.File("x; rm -rf ~", "text\n");
  std::filesystem::copy_file(trovix::testing::kRecorder, drive.Path("$(touch pwned)"));
  ::chmod(drive.Path("$(touch pwned)").c_str(), 0755);
  Open();
  Search("*.*");
  ASSERT_EQ(list().Count(), 2);

  // Open from the Selected menu, with options in the editor field.
  SetEditor("myedit -x --y");
  ClickRow("X; RM -RF ~");
  Choose("SelectedMenu", res::CM_OPEN);
  EXPECT_EQ(Received(),
            (std::vector<std::string>{"myedit", "-x", "--y", drive.Path("x; rm -rf ~")}));

  // Process from the tool bar: the file itself, no arguments.
  ClickRow("$(TOUCH PWNED)");
  Click(res::CM_PROCESS);
  EXPECT_EQ(Received(), (std::vector<std::string>{drive.Path("$(touch pwned)")}));

  // Command...: the dialog, its field limited to 79 characters; OK starts the program typed.
  QString title, prompt, initial;
  int maxLength = 0;
  std::optional<QString> answer = "MYEDIT.EXE -c";
  onModal = [&](QWidget* modal) {
    if (modal->objectName() != "inputDialog") return false;
    title = modal->windowTitle();
    prompt = modal->findChild<QLabel*>("inputPrompt")->text();
    auto* field = modal->findChild<QLineEdit*>("inputField");
    initial = field->text();
    maxLength = field->maxLength();
    auto* buttons = modal->findChild<QDialogButtonBox*>("inputButtons");
    if (answer) {
      field->setText(*answer);
      QTest::mouseClick(buttons->button(QDialogButtonBox::Ok), Qt::LeftButton);
    } else {
      QTest::mouseClick(buttons->button(QDialogButtonBox::Cancel), Qt::LeftButton);
    }
    return true;
  };
  ClickRow("X; RM -RF ~");
  Click(res::CM_COMMAND);
  EXPECT_EQ(Received(), (std::vector<std::string>{"myedit", "-c", drive.Path("x; rm -rf ~")}));
  EXPECT_EQ(title, "Command");
  EXPECT_EQ(prompt, "Enter a Windows application to open the file:");
  EXPECT_EQ(initial, "");
  EXPECT_EQ(maxLength, 79);

  // Cancelled: nothing started; the next dialog still offers the text accepted before.
  answer.reset();
  Choose("SelectedMenu", res::CM_COMMAND);
  answer = "";
  ClickRow("$(TOUCH PWNED)");
  Choose("SelectedMenu", res::CM_COMMAND);
  EXPECT_EQ(initial, "MYEDIT.EXE -c");
  // An empty text: the path is the program.
  EXPECT_EQ(Received(), (std::vector<std::string>{drive.Path("$(touch pwned)")}));
  EXPECT_TRUE(boxes.empty());
  EXPECT_FALSE(std::filesystem::exists(drive.Path("pwned")));
}

TEST_F(ActionsWindow, NotepadOpensTheDesktopsTextEditor) {
  drive.File("notes.txt", "text\n");
  // The desktop of the test: xdg-mime names an entry, gtk-launch (the recorder) launches it.
  scratch.File("bin/xdg-mime", "#!/bin/sh\necho org.example.Editor.desktop\n", 0755);
  std::filesystem::create_symlink(trovix::testing::kRecorder, scratch.Path("bin/gtk-launch"));
  Open();
  Search("*.TXT");
  ClickRow("NOTES.TXT");
  for (const QString& field : {QString("NOTEPAD.EXE"), QString()}) {
    SCOPED_TRACE(field.toStdString());
    SetEditor(field);
    Choose("SelectedMenu", res::CM_OPEN);
    EXPECT_EQ(Received(), (std::vector<std::string>{"gtk-launch", "org.example.Editor.desktop",
                                                    drive.Path("notes.txt")}));
  }
}

TEST_F(ActionsWindow, StartFailuresShowTheirMessages) {
  drive.File("plain.txt", "text\n");
  Open();
  Search("*.*");
  ClickRow("PLAIN.TXT");
  SetEditor("no-such-editor");
  Choose("SelectedMenu", res::CM_OPEN);
  Click(res::CM_PROCESS);
  onModal = [&](QWidget* modal) {
    if (modal->objectName() != "inputDialog") return false;
    modal->findChild<QLineEdit*>("inputField")->setText("/no/such/folder/program");
    QTest::keyClick(modal->findChild<QLineEdit*>("inputField"), Qt::Key_Return);
    return true;
  };
  Choose("SelectedMenu", res::CM_COMMAND);
  Idle();
  ASSERT_EQ(boxes.size(), 3u);
  EXPECT_EQ(boxes[0].caption, "Open Error");
  EXPECT_EQ(boxes[0].text, "The specified file was not found");
  EXPECT_EQ(boxes[1].caption, "Process Error");
  EXPECT_EQ(boxes[1].text, "The .EXE file is invalid");
  EXPECT_EQ(boxes[2].caption, "Command Error");
  EXPECT_EQ(boxes[2].text, "The specified path was not found");
  for (const Box& box : boxes) EXPECT_EQ(box.icon, QMessageBox::Warning);
}

TEST_F(ActionsWindow, DoubleClickOpensOnlyASelectedEntry) {
  drive.File("a.txt");
  Open();
  Search("*.*");
  ASSERT_EQ(list().Count(), 1);
  // Below the only row: no entry selected, nothing started (a start would fail loudly).
  SetEditor("no-such-editor");
  const QPoint below(20, list().RowHeight() * 3 + list().RowHeight() / 2);
  QTest::mouseDClick(list().viewport(), Qt::LeftButton, {}, below);
  Idle();
  EXPECT_EQ(list().GetSelIndex(), -1);
  EXPECT_TRUE(boxes.empty());
  // On the row: Open on it.
  SetEditor("myedit");
  const QPoint row(20, list().RowHeight() / 2);
  QTest::mouseClick(list().viewport(), Qt::LeftButton, {}, row);
  QTest::mouseDClick(list().viewport(), Qt::LeftButton, {}, row);
  EXPECT_EQ(list().GetSelIndex(), 0);
  EXPECT_EQ(Received(), (std::vector<std::string>{"myedit", drive.Path("a.txt")}));
  EXPECT_TRUE(boxes.empty());
}

}  // namespace
