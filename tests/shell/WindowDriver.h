// What every window test drives the program with: the frame opened on the offscreen
// platform, widgets found by object name, idle moments, and message boxes answered with OK
// as they appear and recorded.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QEventLoop>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/TVixApp.h"

namespace trovix::testing {

struct Box {
  QString caption, text;
  QMessageBox::Icon icon;
  qsizetype buttons;
};

class WindowDriver : public ::testing::Test {
 protected:
  WindowDriver() {
    QObject::connect(&modalTimer_, &QTimer::timeout, [this] {
      QWidget* modal = QApplication::activeModalWidget();
      if (!modal) return;
      if (onModal && onModal(modal)) return;
      if (auto* box = qobject_cast<QMessageBox*>(modal)) {
        boxes.push_back({box->windowTitle(), box->text(), box->icon(), box->buttons().size()});
        box->button(QMessageBox::Ok)->click();
      }
    });
    modalTimer_.start(5);
  }
  ~WindowDriver() override {
    modalTimer_.stop();
    frame_.reset();
  }

  void Open(std::size_t capacity = qt::kFilesListCapacity) {
    frame_ = shell::MakeMainWindow(capacity);
    frame_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(frame_.get()));
    QApplication::setActiveWindow(frame_.get());
    Idle();
  }
  // Lets the program go idle once: events delivered, enablers run.
  void Idle() {
    QEventLoop loop;
    QTimer::singleShot(20, &loop, &QEventLoop::quit);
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
  std::string Message() { return bar().messageSlot().Bytes(); }

  // Message boxes answered so far, in order.
  std::vector<Box> boxes;
  // Called first for each modal widget; answers whether it dealt with it.
  std::function<bool(QWidget*)> onModal;
  std::unique_ptr<shell::TVixDecFrame> frame_;

 private:
  QTimer modalTimer_;
};

}  // namespace trovix::testing
