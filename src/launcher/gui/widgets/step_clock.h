#pragma once

#include <QObject>
#include <chrono>
#include <functional>
#include <memory>

// The clock of the window's repeating steps (the notice marquee and the notice poll): Qt's timers
// in the program, a clock the test moves by hand in tests.
namespace korvane::launcher::gui {

// One step waiting for its time. It runs at most once; cancelling it, or deleting it, means it
// never runs. It deletes itself (later) once it has run or been cancelled.
class PendingStep : public QObject {
 public:
  PendingStep(QObject* owner, std::function<void()> step);

  // Runs the step unless it has run or been cancelled already.
  void fire();
  void cancel();
  bool done() const { return !step_; }

 private:
  std::function<void()> step_;
};

class StepClock {
 public:
  virtual ~StepClock() = default;
  // Runs `step` once on the owner's thread after `delay`. The pending step belongs to `owner`.
  virtual PendingStep* schedule(QObject* owner, std::chrono::milliseconds delay,
                                std::function<void()> step) = 0;
};

// Single-shot Qt timers.
std::shared_ptr<StepClock> make_qt_step_clock();

}  // namespace korvane::launcher::gui
