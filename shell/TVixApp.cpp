// The application object.
#include "shell/TVixApp.h"

#include "platform/posix/DriveTable.h"
#include "platform/posix/PosixFileSystem.h"

namespace trovix::shell {

std::unique_ptr<TVixDecFrame> MakeMainWindow(std::size_t listCapacity) {
  // A TROVIX_DRIVE_<L> that names no directory is said once on standard error and its drive
  // is not offered.
  auto fileSystem =
      std::make_unique<PosixFileSystem>(WithoutMissingDirectories(SystemDriveTable(), "trovix"));
  auto* form = new TVixDialog(std::move(fileSystem), listCapacity);
  return std::make_unique<TVixDecFrame>("Trovix", *form);
}

TVixApp::TVixApp(int& argc, char** argv) : app_(argc, argv) {
  QApplication::setApplicationName("Trovix");
  QApplication::setApplicationVersion("1.1");
  QApplication::setDesktopFileName("org.trovix.Trovix");
  // The frame ends the program itself once its close has been agreed, which a running
  // search may postpone.
  QApplication::setQuitOnLastWindowClosed(false);
}

TVixApp::~TVixApp() {
  frame_.reset();
}

// The controls' look is the Qt style's, so nothing is looked for or switched on before the
// windows are made, and nothing can fail to be.
void TVixApp::InitMainWindow() {
  frame_ = MakeMainWindow();
  form_ = &frame_->form();
}

int TVixApp::Run() {
  InitMainWindow();
  frame_->show();
  return QApplication::exec();
}

}  // namespace trovix::shell
