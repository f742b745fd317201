#include <cstdlib>

#include "launcher/gui/launcher_app.h"

int main(int argc, char** argv) {
  // The shipped launcher is the follower launcher; only --role= chooses another.
  ::setenv("KORVANE_LAUNCHER_ROLE", "follower", 1);
  const int code = korvane::launcher::gui::run_launcher(argc, argv);
  // Worker threads may still run (a stop that hangs); they must not hold the process open.
  std::quick_exit(code);
}
