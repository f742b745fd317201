/*
 * Queues steps against a time that only the test moves, and fires them by due time, then by order
 * of scheduling. Jobs are held weakly, so steps that are done or destroyed drop out before the
 * next one is picked.
 */
#include "support/manual_clock.h"

#include <algorithm>
#include <limits>

namespace korvane::testing {

using std::chrono::milliseconds;

launcher::gui::PendingStep* ManualClock::schedule(QObject* owner, milliseconds delay,
                                                  std::function<void()> step) {
  auto* job = new launcher::gui::PendingStep(owner, std::move(step));
  entries_.push_back({now_ + delay, delay, serial_++, job});
  return job;
}

void ManualClock::prune() {
  std::erase_if(entries_, [](const Entry& e) { return !e.job || e.job->done(); });
}

ManualClock::Entry* ManualClock::next_due(milliseconds limit) {
  prune();
  Entry* best = nullptr;
  for (Entry& e : entries_) {
    if (e.due > limit)
      continue;
    if (best == nullptr || e.due < best->due || (e.due == best->due && e.serial < best->serial))
      best = &e;
  }
  return best;
}

void ManualClock::advance(milliseconds by) {
  const milliseconds target = now_ + by;
  // Searched afresh each round: in advance(100) from 0, a step at 30 that schedules another 50
  // later sees it run at 80.
  while (Entry* e = next_due(target)) {
    now_ = std::max(now_, e->due);
    QPointer<launcher::gui::PendingStep> job = e->job;
    // Let go of the entry before firing: the step may schedule more, which can move entries_ and
    // leave `e` dangling.
    e->job = nullptr;
    if (job)
      job->fire();
  }
  now_ = target;
}

bool ManualClock::step_once() {
  Entry* e = next_due(milliseconds(std::numeric_limits<milliseconds::rep>::max()));
  if (e == nullptr)
    return false;
  now_ = std::max(now_, e->due);
  QPointer<launcher::gui::PendingStep> job = e->job;
  e->job = nullptr;
  if (job)
    job->fire();
  return true;
}

std::vector<milliseconds> ManualClock::pending() const {
  std::vector<const Entry*> live;
  for (const Entry& e : entries_)
    if (e.job && !e.job->done())
      live.push_back(&e);
  // Stable, so steps due together keep their order of scheduling.
  std::stable_sort(live.begin(), live.end(),
                   [](const Entry* a, const Entry* b) { return a->due < b->due; });
  std::vector<milliseconds> out;
  for (const Entry* e : live)
    out.push_back(e->delay);
  return out;
}

}  // namespace korvane::testing
