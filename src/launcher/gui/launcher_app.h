#pragma once

class QCoreApplication;

// The launcher program: Qt's translations, fonts, the window of the resolved role, and the event
// loop until the window is gone.
namespace korvane::launcher::gui {

// Loads Qt's own Simplified Chinese texts into `app`; without them installed Qt's English stays.
void install_qt_translations(QCoreApplication& app);

int run_launcher(int argc, char** argv);

}  // namespace korvane::launcher::gui
