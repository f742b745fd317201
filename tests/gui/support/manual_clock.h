#pragma once

#include <QPointer>
#include <chrono>
#include <vector>

#include "launcher/gui/widgets/step_clock.h"

namespace korvane::testing {

// A clock that stands still until the test moves it: steps run only inside advance(), in the
// order of their times (those scheduled on the way included).
class ManualClock : public launcher::gui::StepClock {
 public:
  launcher::gui::PendingStep* schedule(QObject* owner, std::chrono::milliseconds delay,
                                       std::function<void()> step) override;

  // Moves the clock on by `by`, running each step that falls due.
  void advance(std::chrono::milliseconds by);
  // Runs the next pending step, whenever it is due; false when none is pending.
  bool step_once();
  // The delays with which the steps still pending were scheduled, in the order of their times.
  std::vector<std::chrono::milliseconds> pending() const;
  std::chrono::milliseconds now() const { return now_; }

 private:
  struct Entry {
    std::chrono::milliseconds due;
    std::chrono::milliseconds delay;
    long serial;
    QPointer<launcher::gui::PendingStep> job;
  };
  // The earliest live entry due by `limit`, or nullptr.
  Entry* next_due(std::chrono::milliseconds limit);
  void prune();

  std::chrono::milliseconds now_{0};
  long serial_ = 0;
  std::vector<Entry> entries_;
};

}  // namespace korvane::testing
