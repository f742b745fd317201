#pragma once

#include <QString>
#include <cstddef>
#include <vector>

#include "launcher/core/terminals/terminal_discovery.h"

namespace korvane::launcher::gui {

// The confirmation names at most this many terminals, then the total.
inline constexpr std::size_t EA_CONFIRM_LIST_LIMIT = 30;

// The text of the box that asks before installing the EA of a kind into `terminals`.
QString ea_install_confirmation_text(const QString& kind_name,
                                     const std::vector<TerminalEntry>& terminals,
                                     const QString& ready_message);

}  // namespace korvane::launcher::gui
