// The update card: the periodic check, the installer download and the reinstall offer.
#include "launcher/gui/bridge_launcher_app.h"

namespace korvane::launcher::gui {

void BridgeLauncherApp::_check_update() {
  // The periodic update check is added here; until then the card stays hidden.
}

void BridgeLauncherApp::_do_download_update() {}

void BridgeLauncherApp::_open_update_page() {}

void BridgeLauncherApp::_prompt_pending_ea_reinstall() {}

}  // namespace korvane::launcher::gui
