// What every window test drives the program with: fixture drives, the frame opened on the
// offscreen platform, widgets found by object name, menus opened, idle moments, and modal
// windows offered to the test as they are shown, message boxes answered with OK and recorded.
#pragma once

#include <gtest/gtest.h>

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QEvent>
#include <QEventLoop>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "TempTree.h"
#include "shell/TVixApp.h"

extern char** environ;

namespace trovix::testing {

struct Box {
  QString caption, text;
  QMessageBox::Icon icon;
  qsizetype buttons;
};

// Calls `onShown` for every modal window as it is shown, once its own event loop runs.
class ModalWatch final : public QObject {
 public:
  explicit ModalWatch(std::function<void()> onShown) : onShown_(std::move(onShown)) {
    QApplication::instance()->installEventFilter(this);
  }
  ~ModalWatch() override { QApplication::instance()->removeEventFilter(this); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Show && watched->isWidgetType()) {
      auto* widget = static_cast<QWidget*>(watched);
      if (widget->isWindow() && widget->isModal()) {
        QMetaObject::invokeMethod(
            this, [this] { onShown_(); }, Qt::QueuedConnection);
      }
    }
    return false;
  }

 private:
  std::function<void()> onShown_;
};

class WindowDriver : public ::testing::Test {
 protected:
  WindowDriver() { ForgetDrives(); }
  ~WindowDriver() override {
    frame_.reset();
    for (const auto& [letter, drive] : trees_) unsetenv(DriveVariable(letter).c_str());
    if (chdir("/") != 0) ADD_FAILURE() << "chdir";
  }

  // Only the fixture drives made from here on are drives: every drive variable goes, the
  // inherited ones included.
  void ForgetDrives() {
    std::vector<std::string> names;
    for (char** e = environ; *e; ++e) {
      const std::string entry = *e;
      if (entry.rfind("TROVIX_DRIVE_", 0) == 0) names.push_back(entry.substr(0, entry.find('=')));
    }
    for (const auto& name : names) unsetenv(name.c_str());
  }
  // Fixture drives, one fresh temporary tree each; the working directory lies on `current`.
  void Drives(const std::string& letters, char current = 'c') {
    for (char l : letters) {
      trees_[l] = std::make_unique<TempTree>();
      setenv(DriveVariable(l).c_str(), trees_[l]->root().c_str(), 1);
    }
    if (trees_.count(current) && chdir(trees_[current]->root().c_str()) != 0) {
      ADD_FAILURE() << "chdir";
    }
  }
  TempTree& tree(char l) { return *trees_.at(l); }

  void Open(std::size_t capacity = qt::kFilesListCapacity) {
    frame_ = shell::MakeMainWindow(capacity);
    frame_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(frame_.get()));
    QApplication::setActiveWindow(frame_.get());
    Idle();
  }
  // Lets the program go idle once: the events posted so far delivered, then the moment the
  // loop would wait, when the enablers run.
  void Idle() {
    QEventLoop loop;
    bool delivered = false;
    QMetaObject::invokeMethod(
        &loop, [&] { delivered = true; }, Qt::QueuedConnection);
    QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock,
                     &loop, [&] {
                       if (delivered) loop.quit();
                     });
    loop.exec();
  }

  template <class T>
  T* W(const char* name) {
    T* w = frame_->findChild<T*>(name);
    EXPECT_NE(w, nullptr) << name;
    return w;
  }
  shell::TVixDialog& form() { return frame_->form(); }
  qt::QtResultList& list() { return form().resultList(); }
  qt::QtStatusBar& bar() { return frame_->statusBar(); }
  QAction* action(int id) { return frame_->action(id); }
  QMenu* menu(const char* name) { return W<QMenu>(name); }
  // Opens a menu as a click on its title would.
  QMenu* PopUp(const char* menuName) {
    QMenu* m = menu(menuName);
    m->popup(frame_->mapToGlobal(QPoint(10, 20)));
    return m;
  }
  // Presses Search; the search runs inside the click.
  void ClickSearch() { QTest::mouseClick(W<QPushButton>("search"), Qt::LeftButton); }
  std::string Message() { return bar().messageSlot().Bytes(); }

  // Message boxes answered so far, in order.
  std::vector<Box> boxes;
  // Called first for each modal widget; answers whether it dealt with it.
  std::function<bool(QWidget*)> onModal;
  std::unique_ptr<shell::TVixDecFrame> frame_;

 private:
  // Each modal window shown is offered to onModal; a message box it leaves is answered with
  // OK and recorded.
  void AnswerModal() {
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal) return;
    if (onModal && onModal(modal)) return;
    if (auto* box = qobject_cast<QMessageBox*>(modal)) {
      boxes.push_back({box->windowTitle(), box->text(), box->icon(), box->buttons().size()});
      box->button(QMessageBox::Ok)->click();
    }
  }

  static std::string DriveVariable(char letter) {
    return std::string("TROVIX_DRIVE_") + char(letter - 'a' + 'A');
  }

  std::map<char, std::unique_ptr<TempTree>> trees_;
  ModalWatch modalWatch_{[this] { AnswerModal(); }};
};

}  // namespace trovix::testing
