// The budget of bytes held for callers: large or slow requests cannot take the room small ones
// need, and a request that finds no room takes it from the oldest holder still waiting for its
// caller.
#include <gtest/gtest.h>

#include <array>
#include <thread>

#include "bridge/http/request_budget.h"

namespace korvane {
namespace {

using bridge::http::BudgetHolder;
using bridge::http::RequestBudget;
using bridge::http::SMALL_REQUEST_BYTES;
using namespace std::chrono_literals;

constexpr size_t KiB = 1024;

struct Holder : BudgetHolder {
  int yields = 0;
  void yield() override { ++yields; }
};

TEST(RequestBudget, LargeRequestsLeaveTheReserveToSmallOnes) {
  // 1 MiB in all, 256 KiB of it kept for small requests.
  RequestBudget budget(1024 * KiB, 256 * KiB, 1h);
  std::array<Holder, 4> large;
  for (size_t i = 0; i < 3; ++i)
    ASSERT_TRUE(budget.hold(large[i], 256 * KiB, true)) << i;
  EXPECT_FALSE(budget.hold(large[3], 64 * KiB, true)) << "the large share is full";
  EXPECT_EQ(budget.used(), 768 * KiB);

  std::array<Holder, 8> small;
  for (size_t i = 0; i < small.size(); ++i)
    EXPECT_TRUE(budget.hold(small[i], SMALL_REQUEST_BYTES, true)) << i;
  EXPECT_EQ(budget.used(), 1024 * KiB);
  for (const Holder& holder : large)
    EXPECT_EQ(holder.yields, 0) << "none was old enough to yield to a large request";

  // A holder growing from small to large counts in the large share.
  budget.release(large[0]);
  EXPECT_TRUE(budget.hold(small[0], 200 * KiB, true));
  EXPECT_FALSE(budget.hold(small[1], 200 * KiB, true));
}

TEST(RequestBudget, ASmallRequestTakesRoomFromTheOldestHolderWaitingForItsCaller) {
  // 256 KiB in all, 32 KiB of it kept for small requests.
  RequestBudget budget(256 * KiB, 32 * KiB, 1h);
  Holder answering;  // a whole request being answered: never made to yield
  Holder oldest;
  Holder younger;
  Holder small;
  ASSERT_TRUE(budget.hold(answering, 64 * KiB, false));
  ASSERT_TRUE(budget.hold(oldest, 80 * KiB, true));
  ASSERT_TRUE(budget.hold(younger, 80 * KiB, true));
  ASSERT_TRUE(budget.hold(small, 32 * KiB, false));
  ASSERT_EQ(budget.used(), 256 * KiB);

  Holder signal;
  ASSERT_TRUE(budget.hold(signal, 16 * KiB, false));
  EXPECT_EQ(oldest.yields, 1);
  EXPECT_EQ(younger.yields, 0);
  EXPECT_EQ(answering.yields, 0);
  EXPECT_EQ(budget.used(), (64 + 80 + 32 + 16) * KiB);
  // What yielded gets nothing more; giving back still works.
  EXPECT_FALSE(budget.hold(oldest, 8 * KiB, true));
  budget.release(oldest);
  EXPECT_EQ(budget.used(), (64 + 80 + 32 + 16) * KiB);

  // With no holder left that may yield, a request that does not fit is refused and nothing
  // changes.
  ASSERT_TRUE(budget.hold(younger, 80 * KiB, false));
  std::array<Holder, 3> more;
  EXPECT_TRUE(budget.hold(more[0], 32 * KiB, false));
  EXPECT_TRUE(budget.hold(more[1], 32 * KiB, false));
  EXPECT_FALSE(budget.hold(more[2], 32 * KiB, false));
  EXPECT_EQ(budget.used(), 256 * KiB);
  EXPECT_EQ(younger.yields, 0);
}

TEST(RequestBudget, ALargeRequestTakesRoomOnlyFromLargeOnesThatHeldItLong) {
  RequestBudget budget(512 * KiB, 128 * KiB, 500ms);
  Holder old_large;
  Holder old_small;
  ASSERT_TRUE(budget.hold(old_small, 16 * KiB, true));
  ASSERT_TRUE(budget.hold(old_large, 300 * KiB, true));
  // Past the time after which a large holder counts as slow.
  std::this_thread::sleep_for(600ms);
  Holder young_large;
  ASSERT_TRUE(budget.hold(young_large, 84 * KiB, true));

  Holder newcomer;
  ASSERT_TRUE(budget.hold(newcomer, 200 * KiB, true));
  EXPECT_EQ(old_large.yields, 1);
  EXPECT_EQ(old_small.yields, 0) << "a small request is never pushed out by a large one";
  EXPECT_EQ(young_large.yields, 0);
  Holder another;
  EXPECT_FALSE(budget.hold(another, 150 * KiB, true)) << "what is left is young";
}

}  // namespace
}  // namespace korvane
