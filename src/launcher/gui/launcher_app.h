#pragma once

// The launcher program: fonts, the window of the resolved role, and the event loop until the
// window is gone.
namespace korvane::launcher::gui {

int run_launcher(int argc, char** argv);

}  // namespace korvane::launcher::gui
