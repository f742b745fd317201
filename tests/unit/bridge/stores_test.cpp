/*
 * Puts small made-up signals and registrations through the bridge's in-memory stores and checks
 * what they keep, drop and report. Signals start as Json, are wrapped by make_queue_item, go into
 * an OrderQueueStore and come back from pop_all, where values() parses them for comparison. The
 * queue store writes its drops to the EventLog it was built with, so that log is declared first
 * and outlives it. Tests of the event ring, the control state and the session registry follow.
 * Each test builds its own stores, so none depends on another having run.
 */
#include <gtest/gtest.h>

#include "bridge/control_state.h"
#include "bridge/event_log.h"
#include "bridge/order_queue_store.h"
#include "bridge/session_registry.h"
#include "common/json_rules.h"
#include "support/log_capture.h"

namespace korvane::bridge {
namespace {

// The number n is what tells one order from another once it has been queued and popped, so tests
// give distinct values wherever they need to know which item went.
Json order(int n) {
  return Json{{"orderData", {{"sendorder", {{"n", n}}}}}};
}
// The list holds one element even for n = 0, and a deleteOrder that is not empty is what makes an
// item a close signal; close_order(0) is therefore a close like the others.
Json close_order(int n) {
  return Json{{"orderData", {{"deleteOrder", {n}}}}};
}

// Parses each item's stored text again, so that comparisons are by content and in queue order.
// Tests that care about sharing compare the pointers instead.
std::vector<Json> values(const std::vector<QueueItemPtr>& items) {
  std::vector<Json> out;
  for (const auto& item : items)
    out.push_back(common::parse_json(item->compact).value());
  return out;
}

struct DropCase {
  const char* name;
  // Items 0 up to this number, not included, are pushed as closes and the rest as orders, so 3
  // makes 0, 1 and 2 closes.
  int leading_closes;  // the oldest items that are close signals
  int total_closes;    // 200 means the whole queue
  bool new_is_close;
  // The one item that must be missing afterwards. It has to be among the 200 pushed, because the
  // test finds it there and erases it to build the expected queue.
  Json expected_removed;
  // Expected in the drop event: true when a close had to go because the queue held nothing else.
  bool dropped_close;
};

// Fills one queue to its bound of 200, pushes one more item and compares the whole remaining
// queue, so that both a wrong victim and a changed order would show.
TEST(OrderQueueStore, FullQueueDropsTheOldestItemThatIsNotACloseSignal) {
  // With three leading closes the search passes over 0, 1 and 2 and takes order 3. With 200 closes
  // there is nothing to spare them for, and close 0 goes, whether the new item is an order or a
  // close.
  const DropCase cases[] = {
      {"no close signals", 0, 0, false, order(0), false},
      {"three oldest are closes", 3, 3, false, order(3), false},
      {"all closes, new order", 200, 200, false, close_order(0), true},
      {"all closes, new close", 200, 200, true, close_order(0), true},
  };
  for (const auto& c : cases) {
    EventLog events;
    OrderQueueStore queues(events);
    std::vector<Json> pushed;
    for (int i = 0; i < 200; ++i) {
      pushed.push_back(i < c.leading_closes ? close_order(i) : order(i));
      // push returns the depth after the item went in: 1 for the first, 200 for the last, which
      // still fits without a drop.
      EXPECT_EQ(queues.push("K", "A", make_queue_item(pushed.back())), size_t(i + 1));
    }
    EXPECT_TRUE(events.recent().empty()) << c.name << ": no drop before the queue is full";
    // 999 lies outside 0 to 199, so the new item cannot be mistaken for one already queued.
    const Json newest = c.new_is_close ? close_order(999) : order(999);
    // Still 200 and not 201: one item leaves for the one that comes in.
    EXPECT_EQ(queues.push("K", "A", make_queue_item(newest)), 200u) << c.name;

    auto remaining = values(queues.pop_all("K", "A"));
    ASSERT_EQ(remaining.size(), 200u) << c.name;
    EXPECT_EQ(remaining.back(), newest) << c.name << ": the newest item is always accepted";
    EXPECT_EQ(std::count(remaining.begin(), remaining.end(), c.expected_removed), 0) << c.name;
    // Turns the list of what was pushed into the list of what should remain. The numbers are
    // distinct, so the search finds exactly the dropped item.
    pushed.erase(std::find(pushed.begin(), pushed.end(), c.expected_removed));
    pushed.push_back(newest);
    EXPECT_EQ(remaining, pushed) << c.name << ": the others keep their order";

    auto recorded = events.recent();
    // One drop makes one event. The size is asserted because the lines below index into the list.
    ASSERT_EQ(recorded.size(), 1u) << c.name;
    EXPECT_EQ(recorded[0].type, "queue_drop");
    EXPECT_EQ(recorded[0].userKey, "K");
    EXPECT_EQ(recorded[0].account, "A");
    EXPECT_EQ(recorded[0].detail,
              (Json{{"reason", "queue_full"}, {"dropped_close", c.dropped_close}}))
        << c.name;
  }
}

// A queue is named by user key and account together. The same item goes to two accounts of one
// key, and emptying one must leave the other as it was.
TEST(OrderQueueStore, QueuesAreKeptApartAndEmptiedByPop) {
  EventLog events;
  OrderQueueStore queues(events);
  // Asking for a queue that was never pushed to is no error: it reads as empty.
  EXPECT_TRUE(queues.pop_all("K", "never").empty());
  EXPECT_EQ(queues.peek_count("K", "never"), 0u);
  auto item = make_queue_item(order(1));
  queues.push("K", "A", item);
  queues.push("K", "B", item);
  EXPECT_EQ(queues.peek_count("K", "A"), 1u);
  auto taken = queues.pop_all("K", "A");
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_EQ(taken[0].get(), item.get()) << "one shared item, never copied";
  EXPECT_TRUE(queues.pop_all("K", "A").empty());
  EXPECT_EQ(queues.peek_count("K", "B"), 1u);
}

TEST(OrderQueueStore, QueuedBytesAreBoundedByTheSameDropPolicy) {
  // Items of about 1 MB each: four fit under the bound, a fifth makes room by the drop policy.
  auto sized = [](int n, bool close) {
    Json item = close ? close_order(n) : order(n);
    // The padding sits beside orderData and not inside it, so it adds size without changing
    // whether the item counts as a close.
    item["pad"] = std::string(1'000'000, 'p');
    return make_queue_item(item);
  };
  struct Case {
    const char* name;
    // These go in before the push being tested, which adds one more order. Three entries therefore
    // make the case of four items.
    std::vector<bool> queued;  // close or not, oldest first
    size_t depth_after;
    size_t drops;
    bool dropped_close;
  };
  // In the third row the queue holds close, close, order, close. The fifth item makes room by
  // taking out the order at index 2, although two closes are older. In the last row there are just
  // closes, so the one at index 0 goes.
  const Case cases[] = {
      {"four orders fit", {false, false, false}, 4, 0, false},
      {"a fifth drops the oldest order", {false, false, false, false}, 4, 1, false},
      {"closes survive while an order can go", {true, true, false, true}, 4, 1, false},
      {"all closes: the oldest goes", {true, true, true, true}, 4, 1, true},
  };
  for (const auto& c : cases) {
    EventLog events;
    OrderQueueStore queues(events);
    for (size_t i = 0; i < c.queued.size(); ++i)
      queues.push("K", "A", sized(static_cast<int>(i), c.queued[i]));
    EXPECT_EQ(queues.push("K", "A", sized(99, false)), c.depth_after) << c.name;
    const auto drops = events.recent();
    size_t count = 0;
    for (const auto& e : drops) {
      // The flag is compared for each drop found; in the row with 0 drops nothing reaches this
      // check, and the count below is what decides.
      if (e.type == "queue_drop") {
        ++count;
        EXPECT_EQ(e.detail["dropped_close"], c.dropped_close) << c.name;
      }
    }
    EXPECT_EQ(count, c.drops) << c.name;
  }
  // One item over the bound alone is still taken, in place of everything queued.
  EventLog events;
  OrderQueueStore queues(events);
  queues.push("K", "A", sized(1, false));
  Json huge = order(2);
  // The padding alone is as long as the bound, so with the JSON around it the item is over.
  huge["pad"] = std::string(MAX_QUEUED_BYTES_PER_ACCOUNT, 'p');
  // A depth of 1 means that the item queued before it was dropped and the large one taken all the
  // same.
  EXPECT_EQ(queues.push("K", "A", make_queue_item(huge)), 1u);
  EXPECT_EQ(queues.push("K", "A", make_queue_item(order(3))), 1u)
      << "the oversized item goes for the next one";
}

// One follower per user key, each under its own bound, must not fill the machine: past the
// budget of all queues the largest queue pays, by the same drop policy.
TEST(OrderQueueStore, AllQueuesTogetherStayWithinTheirBudget) {
  // Every item of the same size, so that the budget can be given in items.
  constexpr size_t item_bytes = 64;
  auto same_size = [](Json item) {
    item["p"] = "";
    // The empty member set first makes its name and quotes part of the measured size, leaving only
    // the filling to add. For order(1) the text is then 42 bytes, so 22 letters bring it to 64.
    // The item must be shorter than 64 bytes beforehand, or the unsigned subtraction would wrap
    // around.
    item["p"] = std::string(item_bytes - common::dump_compact(item).size(), 'p');
    return item;
  };
  // The qualified call is needed: a plain order(n) in here would name this lambda itself and not
  // the function at namespace scope.
  auto order = [&](int n) { return same_size(bridge::order(n)); };
  auto close_order = [&](int n) { return same_size(bridge::close_order(n)); };
  struct Case {
    const char* name;
    size_t budget_items;  // the budget, in items
    size_t dropped;       // items dropped by the last push
  };
  const Case cases[] = {{"six items: at the budget", 6, 0}, {"one byte short of six", 6, 1}};
  for (const Case& c : cases) {
    testing::LogCapture log;
    EventLog events;
    // Six items of 64 bytes are 384. The first case allows exactly that, so reaching the budget is
    // no reason to drop; the second allows 383, and the sixth item is one byte too much.
    const size_t budget = c.budget_items * item_bytes - (c.dropped ? 1 : 0);
    OrderQueueStore queues(events, log.loggers().service, budget);
    // The flood: a close, then three orders; a follower that polls holds one.
    queues.push("Flood", "1", make_queue_item(close_order(1)));
    for (int n = 2; n <= 4; ++n)
      queues.push("Flood", "1", make_queue_item(order(n)));
    queues.push("EA", "1", make_queue_item(order(10)));
    // Four items of Flood and one of EA, 320 bytes in all, are within either budget, so whatever
    // is dropped is due to the sixth item.
    EXPECT_EQ(queues.total_bytes(), 5 * item_bytes) << c.name;
    // A sixth item somewhere else.
    queues.push("Other", "1", make_queue_item(order(20)));
    EXPECT_LE(queues.total_bytes(), std::max(budget, item_bytes)) << c.name;
    EXPECT_EQ(queues.peek_count("EA", "1"), 1u) << c.name << ": the small queue is left alone";
    EXPECT_EQ(queues.peek_count("Other", "1"), 1u) << c.name;
    auto flood = values(queues.pop_all("Flood", "1"));
    if (c.dropped == 0) {
      EXPECT_EQ(flood.size(), 4u) << c.name;
      EXPECT_FALSE(log.has("WARNING")) << c.name;
      // Nothing was dropped in this case, so the checks of the victim, the event and the warning
      // do not apply.
      continue;
    }
    // The largest queue's oldest order went; its close stayed.
    EXPECT_EQ(flood, (std::vector<Json>{close_order(1), order(3), order(4)})) << c.name;
    const auto recent = events.recent();
    EXPECT_EQ(std::count_if(recent.begin(), recent.end(),
                            [](const EventRecord& e) {
                              return e.type == "queue_drop" && e.userKey == "Flood";
                            }),
              1)
        << c.name;
    // The number in the text is the budget, 383 here, and not the total that was reached.
    EXPECT_TRUE(log.has("[WARNING] korvane.bridge: Queued signals of all followers reached " +
                        std::to_string(budget) +
                        " bytes; dropped 1 from the user keys holding the most"))
        << c.name;
  }
}

// A signal shared by the queues of several followers is held once. Counted once in each queue, 60
// keys of 5 followers with one shared signal each passed the budget and the largest queue, an
// offline follower's, lost its signals; and past the budget only the keys above their share pay.
TEST(OrderQueueStore, TheBudgetHoldsASharedItemOnceAndOnlyKeysAboveTheirSharePay) {
  auto padded = [](int n, size_t pad) {
    Json item = order(n);
    item["pad"] = std::string(pad, 'p');
    return make_queue_item(item);
  };
  // Summed from the real items, since the text grows with the digits of n: item 7 is shorter than
  // item 70, and that shorter than item 170.
  size_t victim_bytes = 0;
  for (int i = 0; i < 200; ++i)
    victim_bytes += padded(i, 100)->compact.size();
  // Measured on n = 0 but valid for the n = 1 queued below, as both have one digit. The same holds
  // for the greedy items 0 to 4.
  const size_t flood_item = padded(0, 1000)->compact.size();
  const size_t greedy_item = padded(0, 50'000)->compact.size();
  constexpr int kKeys = 60;
  constexpr int kFollowers = 5;
  // Room for every item once, and less than the flood's items counted in each of its queues.
  const size_t budget = 200'000;
  // The two assertions keep the numbers meaningful if item sizes change. Counted once, the victim,
  // the flood and two greedy items come to about 191,800 bytes and fit; with each flood item
  // counted in all five of its queues, the flood alone would be over 300,000.
  ASSERT_GT(budget, victim_bytes + kKeys * flood_item + 2 * greedy_item);
  ASSERT_LT(budget, victim_bytes + kKeys * kFollowers * flood_item);

  testing::LogCapture log;
  EventLog events;
  OrderQueueStore queues(events, log.loggers().service, budget);
  for (int i = 0; i < 200; ++i)
    queues.push("VICTIM", "1", padded(i, 100));
  std::vector<std::string_view> accounts{"1", "2", "3", "4", "5"};
  // push_each asks for an event record for each queue it fills. These tests of bytes do not need
  // the index and depth it passes, so they are ignored.
  auto no_event = [](size_t, size_t) { return EventLog::make_record("fanout"); };
  std::vector<std::string> keys;
  for (int k = 0; k < kKeys; ++k)
    keys.push_back("FLOOD" + std::to_string(k));
  for (const std::string& key : keys)
    queues.push_each(key, accounts, padded(1, 1000), no_event);
  // padded() runs anew for each key, so there are 60 separate items, each shared by the five
  // queues of its own key and counted once.
  EXPECT_EQ(queues.total_bytes(), victim_bytes + kKeys * flood_item);
  EXPECT_EQ(queues.key_bytes("FLOOD0"), flood_item) << "held once by its five queues";
  EXPECT_EQ(queues.peek_count("VICTIM", "1"), 200u) << "nothing dropped within the budget";
  EXPECT_FALSE(log.has("WARNING"));

  // One key queues more than all others: it pays, and only it.
  for (int i = 0; i < 5; ++i)
    queues.push_each("GREEDY", accounts, padded(i, 50'000), no_event);
  // The first two greedy items still fit. From the third on the total would pass 200,000, and room
  // has to come from GREEDY's own queues.
  EXPECT_LE(queues.total_bytes(), budget);
  EXPECT_EQ(queues.peek_count("VICTIM", "1"), 200u) << "the victim is within its share";
  for (const std::string& key : keys) {
    for (std::string_view account : accounts)
      ASSERT_EQ(queues.peek_count(key, account), 1u) << key << ":" << account;
  }
  for (std::string_view account : accounts) {
    auto greedy = values(queues.pop_all("GREEDY", account));
    // Items 3 and 4 are left. An item's bytes come back only when all five queues have let it go,
    // so each account must end with the same two for the total to fit.
    ASSERT_EQ(greedy.size(), 2u) << account << ": what fits beside the others";
    EXPECT_EQ(greedy.back()["orderData"]["sendorder"]["n"], 4) << account;
  }
  // The text stops before the number of dropped signals, which this test leaves open; the budget
  // in it is still checked.
  EXPECT_TRUE(log.has("[WARNING] korvane.bridge: Queued signals of all followers reached " +
                      std::to_string(budget) + " bytes; dropped "));
  // A limit of 0 asks for everything the ring holds. The fan-out's own records are in there too,
  // so only the drops are looked at.
  for (const auto& e : events.recent(0)) {
    if (e.type == "queue_drop") {
      EXPECT_EQ(e.userKey, "GREEDY");
    }
  }

  // A shared item leaves the count when the last of its queues lets it go.
  for (std::string_view account : {"1", "2", "3", "4"})
    queues.pop_all("FLOOD0", account);
  // Four of the five queues are empty, but the last one still holds the item, so its full size
  // stays on the count.
  EXPECT_EQ(queues.key_bytes("FLOOD0"), flood_item);
  queues.pop_all("FLOOD0", "5");
  EXPECT_EQ(queues.key_bytes("FLOOD0"), 0u);
  EXPECT_EQ(queues.pop_all("VICTIM", "1").size(), 200u);
  EXPECT_EQ(queues.key_bytes("VICTIM"), 0u) << "a key's only queue";
  // discard must release bytes just as pop_all does: nothing changes after the first account, and
  // the count reaches 0 after the fifth.
  queues.discard("FLOOD1", "1");
  EXPECT_EQ(queues.key_bytes("FLOOD1"), flood_item);
  for (std::string_view account : {"2", "3", "4", "5"})
    queues.discard("FLOOD1", account);
  EXPECT_EQ(queues.key_bytes("FLOOD1"), 0u);
  // VICTIM and GREEDY were popped empty, and FLOOD0 and FLOOD1 let their item go, which leaves 58
  // keys with one item each.
  EXPECT_EQ(queues.total_bytes(), (kKeys - 2) * flood_item);
}

// The fan-out's push into many queues must leave the stores as push followed by EventLog::add
// for each queue would: a full queue's drop recorded just before that queue's own event, each
// depth read right after its push, the ring still bounded.
TEST(OrderQueueStore, PushEachMatchesPushThenEventPerQueue) {
  EventLog events;
  OrderQueueStore queues(events);
  // Exactly 200 items fill this queue without a drop, so the log is still empty when the fillers
  // go in.
  for (int i = 0; i < 200; ++i)
    queues.push("K", "FULL", make_queue_item(order(i)));
  // The fillers take sequence numbers 1 to 200 and fill the ring, so the first event of the
  // fan-out must be 201.
  for (int i = 0; i < 200; ++i)
    events.add("filler");
  const auto item = make_queue_item(order(999));

  // Passing the index as the account shows in the records which queue each call was for. The full
  // queue stands in the middle, so its drop must appear between two ordinary events.
  queues.push_each("K", {"EMPTY", "FULL", "ONE"}, item, [](size_t index, size_t depth) {
    return EventLog::make_record("fanout", "K", std::to_string(index),
                                 Json{{"queue_depth", depth}});
  });

  const auto recorded = events.recent(0);
  ASSERT_EQ(recorded.size(), 200u) << "the ring stays at its bound";
  std::vector<std::string> tail;
  // Three queues give three events and the full one adds its drop: four in all, numbered 201 to
  // 204. They push out the four oldest fillers.
  for (size_t i = recorded.size() - 4; i < recorded.size(); ++i) {
    // Written as text, the order of the members counts as well: reason must come before
    // dropped_close.
    tail.push_back(recorded[i].type + " " + recorded[i].account + " " + recorded[i].detail.dump());
    EXPECT_EQ(recorded[i].seq, 201 + std::int64_t(i - (recorded.size() - 4)));
  }
  // The depth of 200 for index 1 is read after the drop and the push, not before them.
  EXPECT_EQ(tail, (std::vector<std::string>{
                      "fanout 0 {\"queue_depth\":1}",
                      "queue_drop FULL {\"reason\":\"queue_full\",\"dropped_close\":false}",
                      "fanout 1 {\"queue_depth\":200}",
                      "fanout 2 {\"queue_depth\":1}",
                  }));
  auto full = queues.pop_all("K", "FULL");
  ASSERT_EQ(full.size(), 200u);
  // The same pointer in two different queues shows that the item is shared and not copied for each
  // account.
  EXPECT_EQ(full.back().get(), item.get());
  EXPECT_EQ(common::parse_json(full.front()->compact).value(), order(1)) << "oldest dropped";
  EXPECT_EQ(queues.pop_all("K", "ONE").front().get(), item.get());
}

TEST(OrderQueueStore, CloseSignalTest) {
  // An item is a close when it is an object whose orderData is an object with a deleteOrder that
  // is not empty. An empty list does not count and a text does, and a close wrapped in an array is
  // no longer one.
  const std::pair<Json, bool> cases[] = {
      {close_order(1), true},
      {Json{{"orderData", {{"deleteOrder", Json::array()}}}}, false},
      {Json{{"orderData", {{"deleteOrder", "x"}}}}, true},
      {Json{{"orderData", "text"}}, false},
      {Json::array({close_order(1)}), false},
      {order(1), false},
  };
  for (const auto& [item, close] : cases)
    EXPECT_EQ(is_close_signal(item), close) << item.dump();
}

// After 250 events the ring holds 51 to 250, and each row asks for a part of that.
TEST(EventLog, RecentWindowsOverARingOf200) {
  EventLog events;
  for (int i = 0; i < 250; ++i)
    events.add("fanout", "K");
  struct Case {
    // first and last are the sequence numbers expected at the two ends; a first of 0 means that
    // nothing should come back.
    std::int64_t limit, since, first, last;
  };
  // since is exclusive, so 240 gives 241 onwards and 250 gives nothing. A since of 10 is older
  // than the ring and starts at its oldest event, 51. The limit keeps the newest: 5 gives 246 to
  // 250, while 0 sets no limit.
  const Case cases[] = {{200, 0, 51, 250}, {200, 240, 241, 250}, {5, 0, 246, 250},  {0, 0, 51, 250},
                        {200, 250, 0, 0},  {200, 999, 0, 0},     {200, 10, 51, 250}};
  for (const auto& c : cases) {
    auto got = events.recent(c.limit, c.since);
    const std::string name =
        "limit " + std::to_string(c.limit) + " since " + std::to_string(c.since);
    if (c.first == 0) {
      EXPECT_TRUE(got.empty()) << name;
      continue;
    }
    ASSERT_EQ(got.size(), size_t(c.last - c.first + 1)) << name;
    EXPECT_EQ(got.front().seq, c.first) << name;
    EXPECT_EQ(got.back().seq, c.last) << name;
  }
  // The events were added with a type and a user key alone, so this also shows the defaults: an
  // empty object for the detail and an empty text for the account.
  auto one = events.recent(1).front().to_json();
  EXPECT_EQ(one["detail"], Json::object());
  EXPECT_EQ(one["account"], "");
  EXPECT_GT(one["ts"].get<double>(), 1.7e9);
}

// Each row applies one update to a store with known contents and then checks every member, so that
// a change to one that the update did not name would show.
TEST(ControlStateStore, UpdatesMergeMemberByMember) {
  struct Case {
    const char* name;
    Json update;
    bool allowed;
    std::int64_t quota;
    Json denied;
    std::string user_key;
  };
  const Json denied = Json::array({{{"account", "9"}}});
  // Each row starts from allowed=false, quota 3, one refused account, key "OLD".
  const Case cases[] = {
      {"quota text not a number", {{"max_followers", "many"}}, false, 3, denied, "OLD"},
      {"quota null", {{"max_followers", nullptr}}, false, 3, denied, "OLD"},
      {"quota 7.9", {{"max_followers", 7.9}}, false, 7, denied, "OLD"},
      {"quota -7.9", {{"max_followers", -7.9}}, false, -7, denied, "OLD"},
      {"quota text -1", {{"max_followers", " -1 "}}, false, -1, denied, "OLD"},
      {"quota true", {{"max_followers", true}}, false, 1, denied, "OLD"},
      {"denied as object", {{"denied_accounts", {{"account", "1"}}}}, false, 3, denied, "OLD"},
      {"denied emptied", {{"denied_accounts", Json::array()}}, false, 3, Json::array(), "OLD"},
      {"allowed text false", {{"allowed", "false"}}, true, 3, denied, "OLD"},
      {"allowed 0", {{"allowed", 0}, {"user_key", "NEW"}}, false, 3, denied, "NEW"},
      {"empty user key kept", {{"allowed", true}, {"user_key", ""}}, true, 3, denied, "OLD"},
  };
  for (const auto& c : cases) {
    ControlStateStore store;
    store.update({{"allowed", false},
                  {"max_followers", 3},
                  {"denied_accounts", denied},
                  {"user_key", "OLD"}});
    const double before = store.get().updated_at;
    store.update(c.update);
    const ControlState state = store.get();
    EXPECT_EQ(state.allowed, c.allowed) << c.name;
    EXPECT_EQ(state.max_followers, c.quota) << c.name;
    EXPECT_EQ(state.denied_accounts, c.denied) << c.name;
    EXPECT_EQ(state.user_key, c.user_key) << c.name;
    // Not strictly greater: both updates may fall on the same reading of the clock.
    EXPECT_GE(state.updated_at, before) << c.name;
  }
  // A store that was never updated allows signals for 5 followers, and its time of 0 tells it from
  // one that was.
  ControlState initial = ControlStateStore().get();
  EXPECT_TRUE(initial.allowed);
  EXPECT_EQ(initial.max_followers, 5);
  EXPECT_EQ(initial.updated_at, 0);
}

TEST(SessionRegistry, ReRegistrationReplacesInPlace) {
  SessionRegistry registry;
  // The mode, user key and account together make the session's id, such as follower:K:1. The
  // master registered next with the same key and account is therefore a second session and not a
  // replacement.
  registry.register_session(
      {{"mode", "follower"}, {"userKey", "K"}, {"account", "1"}, {"cloudUrl", "https://a//"}});
  registry.register_session({{"mode", "master"}, {"userKey", "K"}, {"account", "1"}});
  registry.register_session({{"mode", "follower"}, {"userKey", "K"}, {"account", "2"}});
  auto first = registry.get("follower:K:1");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->cloudUrl, "https://a/");
  EXPECT_EQ(registry.get("master:K:1")->cloudUrl, "/") << "an empty cloud URL becomes /";

  registry.register_session({{"mode", "follower"},
                             {"userKey", "K"},
                             {"account", "1"},
                             {"cloudUrl", "https://b"},
                             {"accountServer", "Srv"}});
  EXPECT_EQ(first->cloudUrl, "https://a/") << "a stored record never changes";
  auto all = registry.list_all();
  // Four registrations but three sessions. The one registered again keeps its place at the front
  // of the list with its new values.
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0]->session_id, "follower:K:1");
  EXPECT_EQ(all[0]->cloudUrl, "https://b/");
  EXPECT_EQ(all[0]->accountServer, "Srv");
  EXPECT_EQ(all[0]->accountCompany, "");
  EXPECT_EQ(registry.followers_of("K").front()->cloudUrl, "https://b/");
  EXPECT_EQ(registry.list_followers().size(), 2u);
  EXPECT_EQ(registry.follower_count(), 2u);
  EXPECT_EQ(registry.find_follower("K", "2")->account, "2");
  EXPECT_EQ(registry.find_follower("K", "3"), nullptr);
}

// Parked masters are bounded: past the bound the key with the most forgets its newest, so a
// flood's masters, parked after the user's, are the ones forgotten.
TEST(SessionRegistry, ParkedMastersPastTheirBoundForgetTheFloodsNewest) {
  // The 2 is how many masters a key may have registered before its oldest is parked, and the last
  // number, 3, is how many may be parked over all keys.
  SessionRegistry registry({10, 2, 0, std::chrono::seconds(0), 3});
  auto master = [&](const char* key, const std::string& account) {
    return registry.register_bounded(
        {{"mode", "master"}, {"userKey", key}, {"account", account}, {"cloudUrl", "https://c"}});
  };
  master("OTHER", "O");
  master("OTHER", "O2");
  master("OTHER", "O3");  // OTHER's room full: O parked
  master("K", "USER");
  master("K", "1");
  std::vector<std::string> forgotten;
  for (int i = 2; i < 8; ++i) {
    // The loop reads a member of a temporary result; binding to that member keeps the whole result
    // alive until the loop ends.
    for (const auto& gone : master("K", std::to_string(i)).forgotten)
      forgotten.push_back(gone->session_id);
  }
  EXPECT_EQ(registry.parked_count(), 3u);
  // Masters 2 and 3 park USER and 1, which with O makes three. For master 4 to park 2, a place is
  // needed: K has the most parked, so its newest, 1, is forgotten. The same happens up to master
  // 7, which forgets 4 and parks 5, leaving O, USER and 5.
  EXPECT_EQ(forgotten,
            (std::vector<std::string>{"master:K:1", "master:K:2", "master:K:3", "master:K:4"}));
  for (const char* kept : {"USER", "5"}) {
    // The lookup finds parked masters as well and marks them as such, with the cloud URL they
    // registered.
    const MasterLookup found = registry.master_for_signal("K", kept);
    ASSERT_TRUE(found.session) << kept;
    EXPECT_TRUE(found.parked) << kept;
    EXPECT_EQ(found.session->cloudUrl, "https://c/") << kept;
  }
  EXPECT_TRUE(registry.master_for_signal("OTHER", "O").parked) << "another key's is kept";
  EXPECT_FALSE(registry.master_for_signal("K", "4").session);
  // Registered again, a master leaves the parked record.
  const Registration again =
      registry.restore_parked(registry.master_for_signal("K", "USER").session, {});
  ASSERT_TRUE(again.session);
  EXPECT_FALSE(registry.master_for_signal("K", "USER").parked);
  // K's two places were held by 6 and 7, so bringing USER back has to take one of them.
  EXPECT_EQ(again.taken.size(), 1u) << "the place of K's oldest idle master";
}

}  // namespace
}  // namespace korvane::bridge
