// Installing the EA files of one kind into the detected or chosen MetaTrader folders.
#include "launcher/gui/bridge_launcher_app.h"

namespace korvane::launcher::gui {

void BridgeLauncherApp::_do_install_ea(std::string_view) {
  // The install flow is added here.
}

}  // namespace korvane::launcher::gui
