#include "launcher/gui/launcher_app.h"

#include <QApplication>

#include "launcher/gui/bridge_launcher_app.h"
#include "launcher/gui/theme.h"

namespace korvane::launcher::gui {

int run_launcher(int argc, char** argv) {
  QApplication app(argc, argv);
  set_default_fonts();
  auto* window = new BridgeLauncherApp();
  // The close sequence destroys the window; that ends the loop.
  QApplication::setQuitOnLastWindowClosed(false);
  QObject::connect(window, &QObject::destroyed, &app, [] { QApplication::quit(); });
  window->show();
  return QApplication::exec();
}

}  // namespace korvane::launcher::gui
