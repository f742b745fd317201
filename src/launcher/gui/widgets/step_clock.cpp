#include "launcher/gui/widgets/step_clock.h"

#include <QTimer>
#include <utility>

namespace korvane::launcher::gui {

PendingStep::PendingStep(QObject* owner, std::function<void()> step)
    : QObject(owner), step_(std::move(step)) {}

void PendingStep::fire() {
  // The step may cancel this very job (a new marquee stops the old one): it is done by then.
  auto step = std::exchange(step_, nullptr);
  if (!step)
    return;
  deleteLater();
  step();
}

void PendingStep::cancel() {
  if (!step_)
    return;
  step_ = nullptr;
  deleteLater();
}

namespace {

class QtStepClock final : public StepClock {
 public:
  PendingStep* schedule(QObject* owner, std::chrono::milliseconds delay,
                        std::function<void()> step) override {
    auto* job = new PendingStep(owner, std::move(step));
    // The timer goes with the job, so a deleted job never fires.
    QTimer::singleShot(delay, job, [job] { job->fire(); });
    return job;
  }
};

}  // namespace

std::shared_ptr<StepClock> make_qt_step_clock() {
  return std::make_shared<QtStepClock>();
}

}  // namespace korvane::launcher::gui
