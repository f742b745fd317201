// The loop's wheel of connection deadlines: an entry expires once its deadline has passed and not
// before, wherever the deadline was moved, and never once taken off (or destroyed).
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include "bridge/http/deadline_wheel.h"

namespace korvane {
namespace {

using bridge::http::DeadlineWheel;
using Clock = DeadlineWheel::Clock;
using namespace std::chrono_literals;

struct Recorder : bridge::http::WheelEntry {
  std::optional<Clock::time_point> expired_at;
  int expiries = 0;
  void expire() override {
    expired_at = Clock::now();
    ++expiries;
  }
};

// What is done to one entry, in milliseconds from the start: set, then moved (0: not moved),
// then taken off or destroyed before its deadline; and when it must expire (-1: never).
struct Case {
  const char* name;
  long set_ms;
  long moved_to_ms;
  enum { keep, clear, destroy } end;
  long expires_ms;
};

TEST(DeadlineWheel, EntriesExpireOnceTheirDeadlineHasPassedWhereverItWasMoved) {
  // Past a whole turn of the wheel, an entry shares its slot with a near one.
  const long turn_ms = static_cast<long>(128 * DeadlineWheel::kTick.count());
  const Case cases[] = {
      {"set once", 150, 0, Case::keep, 150},
      {"moved later", 100, 600, Case::keep, 600},
      {"moved earlier", 3000, 200, Case::keep, 200},
      {"taken off", 150, 0, Case::clear, -1},
      {"destroyed on the wheel", 150, 0, Case::destroy, -1},
      {"a turn of the wheel away", turn_ms + 250, 0, Case::keep, -1},
      {"its near neighbour on the wheel", 250, 0, Case::keep, 250},
      {"already due", -50, 0, Case::keep, 0},
  };
  boost::asio::io_context loop(1);
  DeadlineWheel& wheel = DeadlineWheel::of(loop);
  std::vector<std::unique_ptr<Recorder>> entries;
  const Clock::time_point start = Clock::now();
  for (const Case& c : cases) {
    entries.push_back(std::make_unique<Recorder>());
    wheel.set(*entries.back(), start + std::chrono::milliseconds(c.set_ms));
  }
  // Moved a moment later, while the wheel's timer is set for the first deadlines.
  loop.run_for(50ms);
  for (size_t i = 0; i < std::size(cases); ++i) {
    if (cases[i].moved_to_ms != 0)
      wheel.set(*entries[i], start + std::chrono::milliseconds(cases[i].moved_to_ms));
    if (cases[i].end == Case::clear)
      DeadlineWheel::clear(*entries[i]);
    if (cases[i].end == Case::destroy)
      entries[i].reset();
  }
  loop.run_for(1500ms);
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    if (!entries[i])
      continue;
    if (c.expires_ms < 0) {
      EXPECT_EQ(entries[i]->expiries, 0);
      continue;
    }
    ASSERT_EQ(entries[i]->expiries, 1);
    EXPECT_GE(*entries[i]->expired_at, start + std::chrono::milliseconds(c.expires_ms));
  }
  // The one a turn away is still on the wheel, and nothing else.
  EXPECT_EQ(wheel.size(), 1u);
}

}  // namespace
}  // namespace korvane
