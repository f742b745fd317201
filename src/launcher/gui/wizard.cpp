// The setup wizard opened by "使用说明".
#include "launcher/gui/bridge_launcher_app.h"

namespace korvane::launcher::gui {

void BridgeLauncherApp::_show_help_wizard() {
  // The step-by-step wizard over _setup_steps is added here.
}

}  // namespace korvane::launcher::gui
