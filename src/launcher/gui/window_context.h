#pragma once

#include <string>

#include "launcher/gui/busy_gate.h"
#include "launcher/gui/library_calls.h"
#include "launcher/gui/widgets/dialogs.h"
#include "launcher/gui/widgets/step_clock.h"
#include "launcher/gui/widgets/task_runner.h"

class QWidget;

namespace korvane::launcher::gui {

// What every part of the window works with: the window its boxes stand over, the launcher's role,
// the library, the boxes, the worker threads, the busy gate and the clock. The window owns them
// all and outlives its parts. Parts never hold one another: the window connects their signals.
struct WindowContext {
  QWidget* window = nullptr;
  std::string role;
  bool manager = false;
  const LibraryCalls* calls = nullptr;
  Dialogs* dialogs = nullptr;
  TaskRunner* runner = nullptr;
  BusyGate* busy = nullptr;
  StepClock* clock = nullptr;
};

}  // namespace korvane::launcher::gui
