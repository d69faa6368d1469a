// The desktop window tests' entry point: the window's own application object, on the
// offscreen platform, for the run.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/qt/QtApplication.h"

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  setenv("TZ", "UTC", 1);
  ::testing::InitGoogleTest(&argc, argv);
  trovix::qt::QtApplication app(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  return RUN_ALL_TESTS();
}
