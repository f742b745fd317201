#pragma once

#include <functional>
#include <string>

#include "launcher/gui/window_context.h"

namespace korvane::launcher::gui {

// Hands the address `address` gives (the configured pages are read from the configuration file)
// to the browser, off the window thread; the library refuses anything but an http(s) address,
// and a refusal or a failed start is told in a box.
void open_web_page(const WindowContext& context, std::function<std::string()> address);

}  // namespace korvane::launcher::gui
