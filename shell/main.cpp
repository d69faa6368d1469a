// trovix: the window. The command line is ignored.
#include "shell/TVixApp.h"

int main(int argc, char** argv) {
  trovix::shell::TVixApp app(argc, argv);
  return app.Run();
}
