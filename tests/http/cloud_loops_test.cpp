// The relay, the client-info route, the heartbeat and the follower cloud poll against a fake
// cloud, over the service's real routes.
#include <gtest/gtest.h>

#include "bridge/cloud/cloud_client.h"
#include "bridge/cloud/loops.h"
#include "bridge/cloud/relay.h"
#include "common/json_rules.h"
#include "support/bridge_harness.h"
#include "support/fake_cloud.h"
#include "support/ports.h"

namespace korvane::bridge {
namespace {

using namespace std::chrono_literals;
using testing::FakeAnswer;
using testing::FakeCloud;

// Each test gets its own bridge and its own fake cloud, and SetUp joins them through one
// CloudClient. A test runs single heartbeat or poll cycles by calling them with bridge.ctx() on
// its own thread, so their effects can be checked as soon as the call returns; only the relay and
// loop tests have to wait for the cloud.
class CloudLoopsTest : public ::testing::Test {
 protected:
  testing::BridgeHarness bridge;
  FakeCloud cloud;
  std::shared_ptr<CloudClient> client;

  void SetUp() override {
    // The client logs through the bridge's own cloud logger, which is how bridge.logged() can see
    // its lines. The fixture and the context share ownership, so a test can hand the same client
    // to a CloudRelay.
    client = std::make_shared<CloudClient>(bridge.ctx().log.cloud, 2.0);
    bridge.ctx().cloud = client;
  }

  void configure(Json config) {
    // A test that leaves cloud_url out still reaches the fixture's fake cloud; one that names its
    // own keeps it.
    if (!config.contains("cloud_url"))
      config["cloud_url"] = cloud.url();
    bridge.write_config(config.dump());
  }
  // A failed ASSERT here ends only this helper: the failure is recorded, but the calling test goes
  // on. With the default cloud_url the body has no cloudUrl field at all, rather than an empty
  // one.
  void register_session(const std::string& mode, const std::string& key, const std::string& account,
                        const std::string& cloud_url = "") {
    Json body{{"mode", mode}, {"userKey", key}, {"account", account}};
    if (!cloud_url.empty())
      body["cloudUrl"] = cloud_url;
    auto res = bridge.post_json("/v1/register", body.dump());
    ASSERT_TRUE(res && res->status == 200) << (res ? res->body : "no answer");
  }
  // Hands back the status instead of asserting, since callers expect refusals too. No answer gives
  // 0, which matches no expected status.
  int register_status(const std::string& key, const std::string& account) {
    auto res = bridge.post_json(
        "/v1/register",
        Json{{"mode", "follower"}, {"userKey", key}, {"account", account}, {"cloudUrl", "x"}}
            .dump());
    return res ? res->status : 0;
  }
};

TEST_F(CloudLoopsTest, RelayRetriesOnceAfterAFailure) {
  struct Case {
    const char* name;
    // The fake repeats the last answer once the sequence runs out: the first row lists a single
    // 500 and still expects two posts that both fail with it.
    std::vector<FakeAnswer> answers;
    size_t posts;
    size_t warnings;
    const char* closing;
  };
  const Case cases[] = {
      {"500 then 500",
       {FakeAnswer::text("bad", 500)},
       2,
       2,
       "[WARNING] korvane.bridge: Cloud PostOrders failed: "
       "{\"status\":\"error\",\"http\":500,\"body\":\"bad\"}"},
      {"500 then 200",
       {FakeAnswer::text("bad", 500), FakeAnswer::json("")},
       2,
       1,
       "[INFO] korvane.bridge: Cloud PostOrders ok userKey=K7"},
      {"200",
       {FakeAnswer::json(R"({"status":"success"})")},
       1,
       0,
       "[INFO] korvane.bridge: Cloud PostOrders ok userKey=K7"},
  };
  for (const auto& c : cases) {
    // Cloud and log are new for each row, so the counts below start from zero.
    FakeCloud fresh;
    fresh.answer_sequence("/PostOrders", c.answers);
    testing::LogCapture log;
    CloudClient own(log.loggers().cloud, 2.0);
    // Called directly rather than through a CloudRelay, so both attempts and the pause between
    // them are over when it returns, and nothing below has to wait.
    relay_signal(own, *log.loggers().service, fresh.url(), {{"userID", "K7"}});
    auto posts = fresh.requests_to("/PostOrders");
    ASSERT_EQ(posts.size(), c.posts) << c.name;
    if (c.posts == 2) {
      // Just a lower bound, so a slow machine that stretches the gap does not fail the test.
      EXPECT_GE(posts[1].arrived - posts[0].arrived, RELAY_RETRY_DELAY) << c.name;
    }
    // Counts one line per failed attempt. The closing "Cloud PostOrders failed: {" has other text
    // after "failed" and is not counted, so two attempts give 2 and not 3.
    EXPECT_EQ(log.count("PostOrders failed 500: bad"), c.warnings) << c.name;
    EXPECT_TRUE(log.has(c.closing)) << c.name;
  }
}

TEST_F(CloudLoopsTest, AcceptedSignalReachesTheCloudWithoutLocalStamps) {
  auto relay = std::make_shared<CloudRelay>(client, bridge.ctx().log.service);
  // The callback holds its own reference to the relay, which therefore lives as long as the
  // context keeps the callback.
  bridge.ctx().start_relay = [relay](std::string url, Json payload) {
    relay->submit(std::move(url), std::move(payload));
  };
  cloud.answer("/PostOrders", FakeAnswer::json(""));
  register_session("follower", "K", "F", cloud.url());
  auto res = bridge.post_json(
      "/v1/master/signal",
      Json{{"userID", "K"}, {"cloudUrl", cloud.url()}, {"orderData", {{"sendorder", {1}}}}}.dump());
  ASSERT_TRUE(res && res->status == 200);
  // The signal may be answered before the relay has posted, so without this wait the [0] below
  // could index an empty list.
  ASSERT_TRUE(cloud.wait_for_requests(1));
  auto sent = common::parse_json(cloud.requests_to("/PostOrders")[0].body);
  ASSERT_TRUE(sent);
  // Comparing the whole object shows both that cloudUrl was taken out before sending and that
  // nothing was added.
  EXPECT_EQ(*sent, (Json{{"userID", "K"}, {"orderData", {{"sendorder", {1}}}}}));
}

// Only to the configured cloud: never to an address the body names, nor to the one a session
// was registered with, as any local program could make the service post there.
TEST_F(CloudLoopsTest, ClientInfoGoesToTheConfiguredCloudOnly) {
  FakeCloud session_cloud, body_cloud, configured_cloud;
  // All three clouds give the same good answer, so a post to the wrong one would look right to the
  // caller; the requests each cloud recorded tell them apart.
  for (FakeCloud* c : {&session_cloud, &body_cloud, &configured_cloud}) {
    c->answer("/PostClientInfo", FakeAnswer::json(R"({"seen":true})"));
  }
  configure({{"cloud_url", configured_cloud.url()}});
  register_session("follower", "K", "F", session_cloud.url());
  struct Case {
    const char* name;
    Json body;
    FakeCloud* target;
  };
  const Case cases[] = {
      {"registered follower",
       {{"userID", "K"}, {"clientID", "F"}, {"cloudUrl", body_cloud.url()}},
       &configured_cloud},
      {"unregistered, body URL",
       {{"userKey", "K"}, {"account", "X"}, {"cloudUrl", body_cloud.url()}},
       &configured_cloud},
      {"unregistered, configured", {{"userID", "K"}, {"account", "X"}}, &configured_cloud},
  };
  for (const auto& c : cases) {
    // The rows share one target whose record grows from row to row, so each compares with the
    // count before its own post.
    const size_t before = c.target->requests().size();
    auto res = bridge.post_json("/v1/follower/client-info", c.body.dump());
    ASSERT_TRUE(res) << c.name;
    EXPECT_EQ(res->status, 200) << c.name;
    EXPECT_EQ(*common::parse_json(res->body),
              (Json{{"status", "success"}, {"cloud", {{"seen", true}}}}))
        << c.name;
    auto requests = c.target->requests();
    ASSERT_EQ(requests.size(), before + 1) << c.name;
    // The body is passed on unchanged, cloudUrl included, unlike a relayed signal. That field is
    // carried as data and does not choose where the post goes.
    EXPECT_EQ(*common::parse_json(requests.back().body), c.body) << c.name;
  }
  EXPECT_TRUE(body_cloud.requests().empty());
  EXPECT_TRUE(session_cloud.requests().empty());

  // From here the configured cloud is a port with no fake behind it. The failed call comes back as
  // a 502 with its details nested under "cloud" and no message at the top level.
  configure({{"cloud_url", "http://127.0.0.1:" + std::to_string(testing::free_port())}});
  auto res = bridge.post_json("/v1/follower/client-info", R"({"userID":"K","account":"X"})");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 502);
  auto reply = *common::parse_json(res->body);
  EXPECT_EQ(reply["status"], "error");
  EXPECT_FALSE(reply.contains("message"));
  EXPECT_EQ(reply["cloud"]["status"], "error");
  EXPECT_TRUE(reply["cloud"]["message"].is_string());
}

// A registry full of other keys' sessions must not make every heartbeat megabytes long, nor
// leave out the sessions of the key the heartbeat is for.
TEST_F(CloudLoopsTest, HeartbeatListsABoundedNumberOfSessionsItsOwnKeysFirst) {
  configure({{"user_key", "OWN"}});
  cloud.answer("/api/bridge/heartbeat", FakeAnswer::json("{}"));
  // Text of the greatest length a field may have makes every foreign session as large as possible:
  // at 256 bytes each, 300 of them come to 76,800 bytes in this field alone.
  const std::string server(MAX_TEXT_FIELD_BYTES, 's');
  for (int i = 0; i < 300; ++i) {
    bridge.ctx().sessions.register_session({{"mode", "master"},
                                            {"userKey", "X"},
                                            {"account", std::to_string(i)},
                                            {"accountServer", server}});
  }
  // These two are registered last, so a plain cut after the first MAX_HEARTBEAT_SESSIONS entries
  // would lose them.
  for (const char* account : {"O1", "O2"})
    bridge.ctx().sessions.register_session(
        {{"mode", "follower"}, {"userKey", "OWN"}, {"account", account}});
  heartbeat_cycle(bridge.ctx());
  auto sent = cloud.requests_to("/api/bridge/heartbeat");
  ASSERT_EQ(sent.size(), 1u);
  const Json listed = common::parse_json(sent[0].body)->at("sessions");
  ASSERT_EQ(listed.size(), MAX_HEARTBEAT_SESSIONS);
  // The heartbeat's own key decides which sessions are kept, not where they stand: the kept ones
  // stay in registry order. O1 and O2 therefore come at the end, and the places before them go to
  // the foreign sessions from account 0 on.
  EXPECT_EQ(listed[0]["account"], "0") << "registry order";
  EXPECT_EQ(listed[MAX_HEARTBEAT_SESSIONS - 2]["account"], "O1");
  EXPECT_EQ(listed[MAX_HEARTBEAT_SESSIONS - 1]["account"], "O2");
}

TEST_F(CloudLoopsTest, HeartbeatUserKeyResolution) {
  struct Case {
    const char* name;
    Json config;
    std::vector<std::string> session_keys;
    std::string key;
  };
  // The configured key wins once trimmed. Null, empty and "0000" count as no key, and then the
  // sessions' keys are tried in order under the same rules: with "0000" configured and the
  // sessions "0000" and " S2 ", the first is passed over and the answer is "S2".
  const Case cases[] = {
      {"configured key trimmed", {{"user_key", "  CFG  "}}, {"S1"}, "CFG"},
      {"placeholder falls back", {{"user_key", "0000"}}, {"0000", " S2 "}, "S2"},
      {"null key falls back", {{"user_key", nullptr}}, {"S3"}, "S3"},
      {"no key anywhere", {{"user_key", ""}}, {"0000"}, ""},
  };
  for (const auto& c : cases) {
    SessionRegistry sessions;
    int n = 0;
    for (const auto& key : c.session_keys) {
      sessions.register_session({{"mode", "master"}, {"userKey", key}, {"account", ++n}});
    }
    EXPECT_EQ(resolve_heartbeat_user_key(c.config, sessions), c.key) << c.name;
  }
}

TEST_F(CloudLoopsTest, HeartbeatSendsSessionsAndMergesTheAnswer) {
  configure({{"user_key", " K "}});
  register_session("master", "K", "M1", cloud.url());
  cloud.answer("/api/bridge/heartbeat",
               FakeAnswer::json(
                   R"({"allowed":true,"max_followers":1,"denied_accounts":[{"account":"BAD"}]})"));
  heartbeat_cycle(bridge.ctx());
  auto sent = cloud.requests_to("/api/bridge/heartbeat");
  ASSERT_EQ(sent.size(), 1u);
  // The key goes out trimmed and once, not repeated in each session. Fields missing at
  // registration are sent as empty text.
  EXPECT_EQ(*common::parse_json(sent[0].body), (Json{{"userKey", "K"},
                                                     {"sessions",
                                                      {{{"mode", "master"},
                                                        {"account", "M1"},
                                                        {"accountServer", ""},
                                                        {"accountCompany", ""}}}}}));
  // The order matters: F1 takes the single follower place, so F2 is one too many, and the master
  // M1 does not count towards it. BAD is refused under key Z as well, so the refused accounts are
  // not tied to the key the heartbeat was sent for.
  EXPECT_EQ(register_status("K", "F1"), 200);
  EXPECT_EQ(register_status("K", "F2"), 403) << "the cloud's quota of 1";
  EXPECT_EQ(register_status("Z", "BAD"), 403) << "the cloud's refused account";
  EXPECT_EQ(bridge.ctx().control.get().user_key, "K");

  // allowed false: the next signal is blocked, and every cycle warns.
  cloud.answer("/api/bridge/heartbeat", FakeAnswer::json(R"({"allowed":false})"));
  heartbeat_cycle(bridge.ctx());
  heartbeat_cycle(bridge.ctx());
  size_t warnings = 0;
  for (const auto& line : bridge.log_lines()) {
    warnings +=
        line.ends_with("[WARNING] korvane.bridge: Cloud disallowed local fan-out userKey=K");
  }
  EXPECT_EQ(warnings, 2u);
  // F1 is still registered under K, so the 0 followers in the reply come from the block and not
  // from an empty registry.
  auto signal = bridge.post_json(
      "/v1/master/signal",
      Json{{"userID", "K"}, {"cloudUrl", "x"}, {"orderData", {{"sendorder", 1}}}}.dump());
  auto reply = *common::parse_json(signal->body);
  EXPECT_EQ(reply["local_followers"], 0);
  EXPECT_EQ(reply["cloud"], "skipped");
  EXPECT_EQ(reply["message"], "账户已被禁用，本机扇出已停止");
  // The last answer held nothing but allowed, and both omitted fields went back to their defaults
  // instead of keeping the values 1 and BAD from the answer before.
  ControlState state = bridge.ctx().control.get();
  EXPECT_EQ(state.max_followers, 5) << "an omitted quota comes back to 5";
  EXPECT_EQ(state.denied_accounts, Json::array());

  // Answers that are not a usable object leave the state exactly as it was.
  const std::pair<const char*, FakeAnswer> untouched[] = {
      {"array", FakeAnswer::json("[]")},
      {"500", FakeAnswer::json(R"({"allowed":true})", 500)},
      {"not JSON", FakeAnswer::text("ok")},
  };
  // The state going in has allowed false, so taking the 500 answer's true would show at once;
  // updated_at also catches a rewrite with equal values.
  for (const auto& [name, answer] : untouched) {
    cloud.answer("/api/bridge/heartbeat", answer);
    heartbeat_cycle(bridge.ctx());
    EXPECT_FALSE(bridge.ctx().control.get().allowed) << name;
    EXPECT_EQ(bridge.ctx().control.get().updated_at, state.updated_at) << name;
  }
  // An unreadable quota keeps the last one while the rest is taken.
  cloud.answer("/api/bridge/heartbeat", FakeAnswer::json(R"({"max_followers":"lots"})"));
  // 3 differs from the default of 5, so the check can tell a kept quota from a reset one.
  bridge.ctx().control.update({{"max_followers", 3}});
  heartbeat_cycle(bridge.ctx());
  EXPECT_EQ(bridge.ctx().control.get().max_followers, 3);
  EXPECT_TRUE(bridge.ctx().control.get().allowed);

  // An empty 200 answer restores the defaults.
  bridge.ctx().control.update({{"allowed", false}, {"max_followers", 1}});
  cloud.answer("/api/bridge/heartbeat", FakeAnswer::json(""));
  heartbeat_cycle(bridge.ctx());
  state = bridge.ctx().control.get();
  EXPECT_TRUE(state.allowed);
  EXPECT_EQ(state.max_followers, 5);
}

TEST_F(CloudLoopsTest, HeartbeatWithoutAnyKeySendsNothing) {
  configure({{"user_key", "0000"}});
  heartbeat_cycle(bridge.ctx());
  EXPECT_TRUE(cloud.requests().empty());
  // With a placeholder key and no sessions to fall back on, the cycle ends before the cloud is
  // asked, and updated_at keeps the 0 of a state that was never updated.
  EXPECT_EQ(bridge.ctx().control.get().updated_at, 0);
}

TEST_F(CloudLoopsTest, LoopsWakeAtOnceOnTheStopSignalAndLogTheirLines) {
  // The poll interval of 5 is raised to 20 ms, as the start line checked below shows.
  configure({{"user_key", "K"}, {"enable_follower_poll", true}, {"poll_interval_ms", 5}});
  cloud.answer("/api/bridge/heartbeat", FakeAnswer::json(""));
  // With an hour between heartbeats, the join below can return in time only if the stop signal
  // interrupts the wait.
  std::thread heartbeat([this] { heartbeat_loop(bridge.ctx(), std::chrono::hours(1)); });
  std::thread poller([this] { follower_poll_loop(bridge.ctx()); });
  // The first heartbeat goes out without waiting for the interval, so a request arrives here soon
  // after the start, before stop is set.
  ASSERT_TRUE(cloud.wait_for_requests(1));
  bridge.ctx().stop.set();
  heartbeat.join();
  poller.join();
  EXPECT_TRUE(bridge.logged("[INFO] korvane.bridge: Heartbeat loop started (interval=3600s)"));
  EXPECT_TRUE(bridge.logged("[INFO] korvane.bridge: Heartbeat loop stopped"));
  EXPECT_TRUE(bridge.logged("[INFO] korvane.bridge: Follower poll loop started (interval=20ms)"));
  EXPECT_TRUE(bridge.logged("[INFO] korvane.bridge: Follower poll loop stopped"));
}

TEST_F(CloudLoopsTest, FollowerPollLoopIsOffUnlessEnabled) {
  configure({{"poll_interval_ms", 80}});
  // Runs on the test's own thread with no stop signal set, so it has to return by itself; setting
  // an interval alone does not turn polling on.
  follower_poll_loop(bridge.ctx());
  EXPECT_TRUE(bridge.logged(
      "[INFO] korvane.bridge: Follower poll loop disabled (EAs poll GetOrders directly; set "
      "enable_follower_poll=true to enable)"));
}

TEST_F(CloudLoopsTest, GetOrdersAnswersQueueWhatTheyHold) {
  register_session("follower", "K", "F", cloud.url());
  // Counts over the whole log so far, so each row below compares the count before and after its
  // cycle.
  auto queued_lines = [this] {
    size_t n = 0;
    for (const auto& line : bridge.log_lines()) {
      n += line.ends_with("[INFO] korvane.bridge: Queued signal for follower userKey=K account=F");
    }
    return n;
  };
  struct Case {
    const char* answer;
    Json queued;
    size_t log_lines;
  };
  // The first item decides for a list: null or {} in front drops everything, even the {"a":1}
  // behind it, while a list that starts with content is queued whole, its nulls included. Zero
  // counts as content inside a list but not as a bare answer. A bare object or text that is not
  // empty is queued as one signal, without the log line.
  const Case cases[] = {
      {"[]", Json::array(), 0},
      {"[null, {\"a\":1}]", Json::array(), 0},
      {"[{}, {\"a\":1}]", Json::array(), 0},
      {"{}", Json::array(), 0},
      {"0", Json::array(), 0},
      {"\"\"", Json::array(), 0},
      {"", Json::array(), 0},
      {"[{\"a\":1}, null]", {{{"a", 1}}, nullptr}, 2},
      {"[0]", {0}, 1},
      {"{\"a\":1}", {{{"a", 1}}}, 0},
      {"\"text\"", {"text"}, 0},
  };
  for (const auto& c : cases) {
    const size_t before = queued_lines();
    cloud.answer("/GetOrders/K/F", FakeAnswer::json(c.answer));
    follower_poll_cycle(bridge.ctx());
    Json queued = Json::array();
    // pop_all also empties the queue, so the next row starts with nothing left over.
    for (const auto& item : bridge.ctx().queues.pop_all("K", "F"))
      queued.push_back(common::parse_json(item->compact).value());
    EXPECT_EQ(queued, c.queued) << c.answer;
    EXPECT_EQ(queued_lines() - before, c.log_lines) << c.answer;
  }
  EXPECT_TRUE(
      bridge.logged("[INFO] korvane.bridge: Queued signal for follower userKey=K account=F"));
}

}  // namespace
}  // namespace korvane::bridge
