// The settings and support dialogs and the web links of the footer.
#include "launcher/gui/bridge_launcher_app.h"

namespace korvane::launcher::gui {

void BridgeLauncherApp::_show_settings() {}

void BridgeLauncherApp::_show_wechat_qr() {}

void BridgeLauncherApp::_open_admin() {}

void BridgeLauncherApp::_open_ea_gen() {}

}  // namespace korvane::launcher::gui
