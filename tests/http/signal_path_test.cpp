// Registration, master signals and follower polls through the real HTTP layer.
#include <gtest/gtest.h>

#include <mutex>

#include "common/json_rules.h"
#include "support/bridge_harness.h"

namespace korvane {
namespace {

using testing::BridgeHarness;

// Sends registrations, master signals and polls as HTTP requests to a BridgeHarness and checks
// both the replies and what they leave behind. A typical test registers followers, posts a signal,
// then polls for the queued items. Through bridge.ctx() it also reads queues, events and sessions
// directly, or changes the control settings. SetUp replaces start_relay with a function that
// records address and payload in relayed, so the cloud side is seen without any request leaving
// the test. The order of calls matters, since a poll empties the queue it reads.
class SignalPathTest : public ::testing::Test {
 protected:
  BridgeHarness bridge;
  std::mutex relayed_mutex;
  std::vector<std::pair<std::string, Json>> relayed;

  void SetUp() override {
    bridge.ctx().start_relay = [this](std::string url, Json payload) {
      // Held while recording, because a relay may be started from a thread serving a request and
      // two could append at once.
      std::lock_guard lock(relayed_mutex);
      relayed.emplace_back(std::move(url), std::move(payload));
    };
  }

  std::pair<int, Json> post(const std::string& path, const Json& body) {
    return post_text(path, body.dump());
  }
  // Takes the body as text, so that broken JSON and other content types can be sent, which post
  // cannot do. A request without a response gives status 0 and a null value; a reply that does not
  // parse gives the string "not json". Neither can equal an expected reply object.
  std::pair<int, Json> post_text(const std::string& path, const std::string& body,
                                 const std::string& type = "application/json") {
    auto res = bridge.post_json(path, body, type);
    if (!res)
      return {0, Json()};
    return {res->status, common::parse_json(res->body).value_or(Json("not json"))};
  }
  // Pops what is queued for the follower, so a second call sees only items pushed since. A failed
  // request or unreadable reply gives null, which is not equal to the empty array of an idle
  // queue.
  Json poll(const std::string& query) {
    auto res = bridge.get("/v1/follower/orders?" + query);
    return res ? common::parse_json(res->body).value_or(Json()) : Json();
  }
  // Gives the status alone, for tests that need a follower but not its reply. The cloudUrl is part
  // of the body, so the registration does not lean on the configuration.
  int register_follower(const std::string& key, const std::string& account) {
    return post("/v1/register", {{"mode", "follower"},
                                 {"userKey", key},
                                 {"account", account},
                                 {"cloudUrl", "https://c/"}})
        .first;
  }
  // The types in the order the events were recorded, so a test can compare the whole sequence at
  // once.
  std::vector<std::string> event_types() {
    std::vector<std::string> types;
    for (const auto& e : bridge.ctx().events.recent())
      types.push_back(e.type);
    return types;
  }
};

TEST_F(SignalPathTest, RegistrationRefusalsComeInOrderWithExactMessages) {
  struct Case {
    const char* name;
    Json body;
    int status;
    const char* message;
  };
  // The order is mode, then key, then account: {"mode": "admin"} lacks all three valid values, yet
  // the reply names the mode. A userKey that is present is judged as it is, and a usable userID
  // beside it does not step in. An array body is treated as having no fields, so it too fails on
  // the mode and not as bad JSON.
  const Case cases[] = {
      {"no mode", {{"userKey", "K"}, {"account", "1"}}, 400, "mode must be master or follower"},
      {"other mode", {{"mode", "admin"}}, 400, "mode must be master or follower"},
      {"empty userKey hides userID",
       {{"mode", "master"}, {"userKey", ""}, {"userID", "K"}, {"account", "1"}},
       400,
       "userKey required"},
      {"placeholder key",
       {{"mode", "master"}, {"userID", "0000"}, {"account", "1"}},
       400,
       "userKey required"},
      {"null key",
       {{"mode", "master"}, {"userKey", nullptr}, {"account", "1"}},
       400,
       "userKey required"},
      {"no account", {{"mode", "follower"}, {"userKey", "K"}}, 400, "account required"},
      {"array body", Json::array({1}), 400, "mode must be master or follower"},
  };
  for (const auto& c : cases) {
    auto [status, reply] = post("/v1/register", c.body);
    EXPECT_EQ(status, c.status) << c.name;
    EXPECT_EQ(reply, (Json{{"status", "error"}, {"message", c.message}})) << c.name;
  }
  // A refused registration must not leave a session behind.
  EXPECT_EQ(bridge.ctx().sessions.size(), 0u);
}

TEST_F(SignalPathTest, RegistrationStoresTheNormalisedRecord) {
  // The body names no cloudUrl, so the configuration is written before the post to settle which
  // address the record gets.
  bridge.write_config(R"({"cloud_url": ""})");
  auto [status, reply] =
      post("/v1/register",
           {{"mode", "Follower"}, {"userID", 42}, {"account", 7}, {"accountServer", {{"s", 1}}}});
  ASSERT_EQ(status, 200);
  // The mode is lowered and the numbers 42 and 7 become text, which gives the id follower:42:7.
  // accountServer keeps its object form, and the missing accountCompany is stored as an empty
  // text.
  EXPECT_EQ(reply, (Json{{"status", "success"},
                         {"session",
                          {{"session_id", "follower:42:7"},
                           {"mode", "follower"},
                           {"userKey", "42"},
                           {"account", "7"},
                           {"cloudUrl", "/"},
                           {"accountServer", {{"s", 1}}},
                           {"accountCompany", ""}}},
                         {"allowed", true}}));
  EXPECT_TRUE(
      bridge.logged("[INFO] korvane.bridge: Registered follower userKey=42 account=7 cloud=/"));
}

TEST_F(SignalPathTest, QuotaAndRefusedAccountsHoldNewFollowersOnly) {
  // Fills the quota of key K with accounts 1 to 5, so the next new account is the first one over
  // it.
  for (int i = 1; i <= 5; ++i)
    ASSERT_EQ(register_follower("K", std::to_string(i)), 200);
  auto [status, reply] =
      post("/v1/register",
           {{"mode", "follower"}, {"userKey", "K"}, {"account", "6"}, {"cloudUrl", "x"}});
  EXPECT_EQ(status, 403);
  EXPECT_EQ(
      reply,
      (Json{{"status", "error"}, {"message", "本地跟单已达上限（5个）"}, {"max_followers", 5}}));
  EXPECT_EQ(register_follower("K", "3"), 200) << "an existing follower re-registers";
  EXPECT_EQ(register_follower("OTHER", "6"), 200) << "the quota counts one key";

  // Two things change at once: the limit is lifted, and account 3 is refused, given both as an
  // object with a number and as plain text. Account 3 is already registered as a follower, so the
  // 403 below shows that a refused account cannot even re-register, unlike one that merely meets a
  // full quota.
  bridge.ctx().control.update(
      {{"max_followers", -1}, {"denied_accounts", {{{"account", 3}}, "3"}}});
  EXPECT_EQ(register_follower("K", "6"), 200) << "-1 means no limit";
  auto refused =
      post("/v1/register",
           {{"mode", "follower"}, {"userKey", "K"}, {"account", "3"}, {"cloudUrl", "x"}});
  EXPECT_EQ(refused.first, 403);
  EXPECT_EQ(refused.second["message"], "该跟单账户已被云端拒绝");
  // The refusal list is about followers: the same key and account are accepted as a master.
  EXPECT_EQ(post("/v1/register",
                 {{"mode", "master"}, {"userKey", "K"}, {"account", "3"}, {"cloudUrl", "x"}})
                .first,
            200);

  // With a limit of 0 a new follower is refused, while account 1, known since the first loop, may
  // still register although the cloud disallows the key; that leaves a warning in the log.
  bridge.ctx().control.update({{"max_followers", 0}, {"allowed", false}});
  EXPECT_EQ(register_follower("K", "new"), 403);
  EXPECT_EQ(register_follower("K", "1"), 200);
  EXPECT_TRUE(bridge.logged(
      "[WARNING] korvane.bridge: Register while cloud disallowed userKey=K mode=follower"));
}

TEST_F(SignalPathTest, SignalRefusalsComeInOrderAndChangeNothing) {
  struct Case {
    const char* name;
    std::string body;
    std::string type;
    int status;
    const char* message;
  };
  // The rows follow the order of the checks: readable JSON, an object, the key, a cloud address or
  // registered master, then orderData and its content. Valid JSON sent as text/plain counts as
  // invalid, and so does a bare null. A body of white space is the exception: it gets the 503
  // about the master and not a 400. An empty deleteOrder array has the right type but asks for
  // nothing, so it is refused last.
  const Case cases[] = {
      {"empty body", "", "application/json", 503,
       "master not registered; re-attach EA or include cloudUrl in signal"},
      {"white space", "  \r\n", "application/json", 503,
       "master not registered; re-attach EA or include cloudUrl in signal"},
      {"text/plain", R"({"userID":"K"})", "text/plain", 400, "invalid JSON"},
      {"null", "null", "application/json", 400, "invalid JSON"},
      {"broken", "{", "application/json", 400, "invalid JSON"},
      {"array", "[]", "application/json", 400, "JSON object required"},
      {"no key", R"({"cloudUrl":"x","orderData":{"sendorder":[1]}})", "application/json", 400,
       "userID required"},
      {"unregistered", R"({"userID":"K","accountNumber":"1","orderData":{"sendorder":[1]}})",
       "application/json", 503,
       "master not registered; re-attach EA or include cloudUrl in signal"},
      {"no orderData", R"({"userID":"K","cloudUrl":"x"})", "application/json", 400,
       "orderData required"},
      {"orderData text", R"({"userID":"K","cloudUrl":"x","orderData":"go"})", "application/json",
       400, "orderData must be object"},
      {"deleteOrder text", R"({"userID":"K","cloudUrl":"x","orderData":{"deleteOrder":"1"}})",
       "application/json", 400, "deleteOrder must be a JSON array"},
      {"deleteOrder empty", R"({"userID":"K","cloudUrl":"x","orderData":{"deleteOrder":[]}})",
       "application/json", 400, "orderData has no actionable fields"},
  };
  // With a follower waiting under the same key, a signal let through by mistake would show in its
  // queue; without one the zero below would prove nothing.
  ASSERT_EQ(register_follower("K", "F"), 200);
  for (const auto& c : cases) {
    auto [status, reply] = post_text("/v1/master/signal", c.body, c.type);
    EXPECT_EQ(status, c.status) << c.name;
    EXPECT_EQ(reply, (Json{{"status", "error"}, {"message", c.message}})) << c.name;
  }
  // Registering a follower records no event, so an empty list here means that no refused signal
  // left one either.
  EXPECT_TRUE(bridge.ctx().events.recent().empty());
  EXPECT_EQ(bridge.ctx().queues.peek_count("K", "F"), 0u);
  EXPECT_TRUE(relayed.empty());
  EXPECT_TRUE(
      bridge.logged("[WARNING] korvane.bridge: master/signal rejected: invalid JSON body={"));
  // Comes from the unregistered row, the one that names account 1 and no cloudUrl.
  EXPECT_TRUE(bridge.logged(
      "master/signal rejected: no cloudUrl and master not registered (userKey=K account=1)"));
  EXPECT_TRUE(bridge.logged("master/signal rejected: deleteOrder must be list, got text"));
  EXPECT_TRUE(bridge.logged("master/signal rejected: empty orderData userKey=K"));
}

TEST_F(SignalPathTest, PassThroughSignalFansOutToEveryFollowerAndTheCloud) {
  // Two followers share the master's key and the third has another, so the signal must reach
  // exactly two queues.
  ASSERT_EQ(register_follower("7", "F1"), 200);
  ASSERT_EQ(register_follower("7", "F2"), 200);
  ASSERT_EQ(register_follower("8", "F3"), 200);
  // The key is sent as a number although the followers registered it as text, and the address ends
  // in two slashes: both have to be normalised before the signal finds its followers and its
  // cloud.
  const Json body = {{"userID", 7},
                     {"accountNumber", 100},
                     {"cloudUrl", "https://cloud.example//"},
                     {"SendTime", "t"},
                     {"orderData", {{"sendorder", {{{"s", "EURUSD"}}, {{"s", "XAUUSD"}}}}}}};
  auto [status, reply] = post("/v1/master/signal", body);
  ASSERT_EQ(status, 200);
  EXPECT_EQ(reply, (Json{{"status", "success"},
                         {"local_followers", 2},
                         {"cloud", "async"},
                         {"allowed", true},
                         {"message", nullptr}}));

  // What followers and cloud should get: the body without cloudUrl and with the key as text. The
  // rest passes as sent, so accountNumber stays the number 100.
  Json expected_payload = body;
  expected_payload.erase("cloudUrl");
  expected_payload["userID"] = "7";
  for (const char* account : {"F1", "F2"}) {
    Json items = poll(std::string("userKey=7&account=") + account);
    ASSERT_EQ(items.size(), 1u) << account;
    Json item = items[0];
    // The time of receipt cannot be known beforehand, so its type is checked and both local stamps
    // are removed before the whole item is compared.
    EXPECT_TRUE(item["serverReceivedTime"].is_number_float());
    EXPECT_EQ(item["bridgeLocal"], true);
    item.erase("serverReceivedTime");
    item.erase("bridgeLocal");
    EXPECT_EQ(item, expected_payload) << account;
  }
  EXPECT_TRUE(poll("userKey=8&account=F3").empty());
  EXPECT_TRUE(poll("userKey=7&account=F1").empty()) << "a poll empties the queue";

  ASSERT_EQ(relayed.size(), 1u);
  EXPECT_EQ(relayed[0].first, "https://cloud.example/");
  EXPECT_EQ(relayed[0].second, expected_payload) << "the cloud gets no local stamps";

  auto events = bridge.ctx().events.recent();
  // One event for the signal, two for the fan-out and two for the polls that returned an item make
  // 5. The two polls that came back empty, of F3 and again of F1, add none.
  ASSERT_EQ(events.size(), 5u);
  EXPECT_EQ(events[0].type, "master_signal");
  EXPECT_EQ(events[0].detail, (Json{{"sendorder", 2}}));
  EXPECT_EQ(events[1].type, "fanout");
  EXPECT_EQ(events[1].account, "F1");
  // sendorder counts the orders inside the signal, queue_depth the items in the queue: two orders
  // travel as one item.
  EXPECT_EQ(events[1].detail, (Json{{"sendorder", 2}, {"queue_depth", 1}}));
  EXPECT_EQ(events[2].account, "F2");
  EXPECT_EQ(events[3].type, "follower_poll");
  EXPECT_EQ(events[3].detail, (Json{{"items", 1}}));
  EXPECT_TRUE(bridge.logged(
      "[INFO] korvane.bridge: master/signal userKey=7 local_followers=2 allowed=True"));
}

TEST_F(SignalPathTest, PayloadShapes) {
  ASSERT_EQ(register_follower("K", "F"), 200);
  // The registered master supplies the cloud address for the first row, which names none of its
  // own; the reply to a row with an address shows that the signal's own wins.
  ASSERT_EQ(post("/v1/register", {{"mode", "master"},
                                  {"userKey", "K"},
                                  {"account", "M"},
                                  {"cloudUrl", "https://registered"}})
                .first,
            200);
  struct Case {
    const char* name;
    Json body;
    Json payload;
    std::string cloud;
  };
  const Json od = {{"sendorder", {{"s", 1}}}};
  // Without userID the payload is rebuilt from known fields: userKey becomes userID, account
  // becomes accountNumber, and x is dropped. With userID the body passes through, account keeps
  // its name, and only the address is taken out. order_data is always delivered as orderData.
  // Addresses are trimmed and end in one slash, so "u" becomes "u/".
  const Case cases[] = {
      {"rebuilt from userKey and account",
       {{"userKey", "K"}, {"account", "M"}, {"orderData", od}, {"accountServer", "S"}, {"x", 1}},
       {{"userID", "K"}, {"orderData", od}, {"accountNumber", "M"}, {"accountServer", "S"}},
       "https://registered/"},
      {"pass-through keeps account, cloud_url wins",
       {{"userID", "K"}, {"account", "M"}, {"orderData", od}, {"cloud_url", "u"}},
       {{"userID", "K"}, {"account", "M"}, {"orderData", od}},
       "u/"},
      {"order_data and signal URL win",
       {{"userID", "K"}, {"order_data", od}, {"cloudUrl", " https://own/ "}},
       {{"userID", "K"}, {"orderData", od}},
       "https://own/"},
  };
  for (const auto& c : cases) {
    // Keeps the count of relays at one per row; the queue needs no such step, because the poll
    // below empties it.
    relayed.clear();
    auto [status, reply] = post("/v1/master/signal", c.body);
    ASSERT_EQ(status, 200) << c.name << reply.dump();
    Json items = poll("userKey=K&account=F");
    ASSERT_EQ(items.size(), 1u) << c.name;
    items[0].erase("serverReceivedTime");
    items[0].erase("bridgeLocal");
    EXPECT_EQ(items[0], c.payload) << c.name;
    ASSERT_EQ(relayed.size(), 1u) << c.name;
    EXPECT_EQ(relayed[0].first, c.cloud) << c.name;
  }
}

TEST_F(SignalPathTest, OnlyTheKnownActionNamesFillTheDetail) {
  ASSERT_EQ(register_follower("K", "F"), 200);
  // Each pair is the orderData sent and the detail expected. Names are matched by exact case, so
  // SendOrder and ModifyOrder are accepted as signals but leave the detail empty. A null
  // deleteOrder is left out, a filled one is listed whole, modifyOrder shows only as true, and
  // sendorder as a count.
  const std::pair<Json, Json> cases[] = {
      {{{"SendOrder", {{"s", 1}}}}, Json::object()},
      {{{"deleteOrder", nullptr}, {"sendorder", {{"s", 1}}}}, {{"sendorder", 1}}},
      {{{"deleteOrder", {5, 6}}, {"modifyOrder", {{"t", 1}}}},
       {{"deleteOrder", {5, 6}}, {"modifyOrder", true}}},
      {{{"ModifyOrder", 1}}, Json::object()},
  };
  for (const auto& [order_data, detail] : cases) {
    ASSERT_EQ(
        post("/v1/master/signal", {{"userID", "K"}, {"cloudUrl", "x"}, {"orderData", order_data}})
            .first,
        200)
        << order_data.dump();
    // The last two events are the signal and its fan-out to the single follower, in that order;
    // older rows stay out of the comparison.
    auto events = bridge.ctx().events.recent(2);
    EXPECT_EQ(events[0].detail, detail) << order_data.dump();
    Json with_depth = detail;
    // Nothing polls in this test, so the queue grows by one item with each row, from 1 to 4, and
    // the expected depth is read from it.
    with_depth["queue_depth"] = bridge.ctx().queues.peek_count("K", "F");
    EXPECT_EQ(events[1].detail, with_depth) << order_data.dump();
  }
}

TEST_F(SignalPathTest, DisallowedSignalIsAnsweredButGoesNowhere) {
  ASSERT_EQ(register_follower("K", "F"), 200);
  // The signal is otherwise complete, with an address and a registered follower, so this setting
  // alone stops it.
  bridge.ctx().control.update({{"allowed", false}});
  auto [status, reply] = post("/v1/master/signal", {{"userID", "K"},
                                                    {"accountNumber", "M"},
                                                    {"cloudUrl", "x"},
                                                    {"orderData", {{"sendorder", 1}}}});
  EXPECT_EQ(status, 200);
  // A blocked signal is still answered with 200 and success; the master can tell it from a
  // delivered one by allowed, the zero followers and the skipped cloud.
  EXPECT_EQ(reply, (Json{{"status", "success"},
                         {"local_followers", 0},
                         {"cloud", "skipped"},
                         {"allowed", false},
                         {"message", "账户已被禁用，本机扇出已停止"}}));
  EXPECT_TRUE(relayed.empty());
  EXPECT_EQ(bridge.ctx().queues.peek_count("K", "F"), 0u);
  // The signal is recorded before the block is, so the log of events shows both what arrived and
  // why it went no further.
  EXPECT_EQ(event_types(), (std::vector<std::string>{"master_signal", "master_signal_blocked"}));
  EXPECT_EQ(bridge.ctx().events.recent().back().detail, (Json{{"reason", "cloud_disallowed"}}));
  EXPECT_TRUE(
      bridge.logged("[WARNING] korvane.bridge: master/signal blocked by cloud control userKey=K"));
  EXPECT_TRUE(bridge.logged("master/signal userKey=K local_followers=0 allowed=False"));
}

TEST_F(SignalPathTest, PollsWithoutKeyOrAccountGiveNothingAndNoEvent) {
  // Pushed straight into the queue, so there is something a badly checked poll could take, and no
  // signal has added events of its own.
  bridge.ctx().queues.push("K", "A", bridge::make_queue_item(Json{{"n", 1}}));
  for (const char* query : {"account=A", "userKey=K", "userKey=&account=A", "userID=K&account="}) {
    EXPECT_EQ(poll(query), Json::array()) << query;
  }
  EXPECT_TRUE(bridge.ctx().events.recent().empty());
  // A userKey without a value gives way to userID. The item is still there, which shows that the
  // four polls above removed nothing.
  EXPECT_EQ(poll("userKey=&userID=K&account=A"), (Json::array({{{"n", 1}}})));
}

// A HEAD answered as the poll would pop the queue and throw the items away with the body.
TEST_F(SignalPathTest, HeadOnThePollIsRefusedAndLosesNoQueuedItem) {
  for (int n = 1; n <= 3; ++n)
    bridge.ctx().queues.push("K", "A", bridge::make_queue_item(Json{{"n", n}}));
  auto client = bridge.client();
  // The same route is reachable with and without the /bridge prefix, and both forms must refuse.
  for (const char* path : {"/v1/follower/orders?userKey=K&account=A",
                           "/bridge/v1/follower/orders?userKey=K&account=A"}) {
    auto res = client->Head(path);
    ASSERT_TRUE(res) << path;
    EXPECT_EQ(res->status, 405) << path;
  }
  // Counting does not remove anything, so the poll that follows can still show all three items,
  // oldest first.
  EXPECT_EQ(bridge.ctx().queues.peek_count("K", "A"), 3u);
  EXPECT_EQ(poll("userKey=K&account=A"), (Json::array({{{"n", 1}}, {{"n", 2}}, {{"n", 3}}})));
  EXPECT_EQ(client->Head("/health")->status, 200) << "HEAD on a route that only reads";
}

}  // namespace
}  // namespace korvane
