// The application object "Trovix": builds the search form and the main frame and runs the
// message loop.
#pragma once

#include <QApplication>
#include <memory>

#include "platform/qt/QtApplication.h"
#include "shell/TVixDecFrame.h"
#include "shell/TVixDialog.h"

namespace trovix::shell {

// The search form over the system's drives and the frame showing it: what InitMainWindow
// builds. `listCapacity` is the Files found list's capacity.
std::unique_ptr<TVixDecFrame> MakeMainWindow(std::size_t listCapacity = qt::kFilesListCapacity);

class TVixApp {
 public:
  TVixApp(int& argc, char** argv);
  ~TVixApp();

  // Start-up, the main window shown, the message loop; answers the loop's result.
  int Run();
  void InitMainWindow();

  TVixDialog* form() { return form_; }
  TVixDecFrame* frame() { return frame_.get(); }

 private:
  qt::QtApplication app_;       // keeps keys in order while a screen reader listens
  TVixDialog* form_ = nullptr;  // owned by the frame once adopted as its client
  std::unique_ptr<TVixDecFrame> frame_;
};

}  // namespace trovix::shell
