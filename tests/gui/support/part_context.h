#pragma once

#include <QWidget>
#include <memory>
#include <string>
#include <vector>

#include "launcher/gui/busy_gate.h"
#include "launcher/gui/library_calls.h"
#include "launcher/gui/widgets/step_clock.h"
#include "launcher/gui/widgets/task_runner.h"
#include "launcher/gui/window_context.h"
#include "support/recording_dialogs.h"
#include "support/scripted_core.h"

namespace korvane::testing {

// What one part of the window needs, without the window: a host widget for its boxes, the
// library (scripted service, recorded links), recording dialogs, a runner, a busy gate and
// Qt's timers.
class PartContext {
 public:
  explicit PartContext(std::string role = "follower");
  ~PartContext();

  launcher::gui::WindowContext context();

  ScriptedCore core;
  launcher::gui::LibraryCalls calls;
  std::shared_ptr<RecordingDialogs> dialogs = std::make_shared<RecordingDialogs>();
  std::shared_ptr<std::vector<std::string>> opened = std::make_shared<std::vector<std::string>>();
  std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
  launcher::gui::TaskRunner* runner = new launcher::gui::TaskRunner(window.get());
  launcher::gui::BusyGate busy{*runner, *dialogs, window.get()};
  std::shared_ptr<launcher::gui::StepClock> clock = launcher::gui::make_qt_step_clock();
  // The texts the busy gate shows; "(live)" once a task has put the live state back.
  QString status = QStringLiteral("(live)");
  QString detail = QStringLiteral("(live)");

 private:
  std::string role_;
};

}  // namespace korvane::testing
