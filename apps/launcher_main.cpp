#include <QByteArray>
#include <QtGlobal>
#include <cstdlib>

#include "launcher/gui/launcher_app.h"

int main(int argc, char** argv) {
  // The shipped launcher is the follower launcher; only --role= chooses another.
  qputenv("KORVANE_LAUNCHER_ROLE", QByteArrayLiteral("follower"));
  const int code = korvane::launcher::gui::run_launcher(argc, argv);
  // Worker threads may still run (a stop that hangs); they must not hold the process open. No
  // at_quick_exit handlers are registered, so _Exit is quick_exit (which mingw-w64 lacks).
  std::_Exit(code);
}
