// Health, local configuration, sessions, diagnostics and follower results.
#include <gtest/gtest.h>

#include "common/json_rules.h"
#include "support/bridge_harness.h"

namespace korvane {
namespace {

using testing::BridgeHarness;

Json get_json(const BridgeHarness& bridge, const std::string& path) {
  auto res = bridge.get(path);
  EXPECT_TRUE(res && res->status == 200) << path;
  return res ? common::parse_json(res->body).value_or(Json()) : Json();
}

TEST(InfoRoutes, HealthReportsThePortAsTheFileHoldsItNow) {
  BridgeHarness bridge;
  bridge.write_config(R"({"port": "19999"})");
  bridge.ctx().sessions.register_session({{"mode", "master"}, {"userKey", "K"}, {"account", "1"}});
  bridge.ctx().sessions.register_session({{"mode", "follower"}, {"userKey", "K"}, {"account", "2"}});
  bridge.ctx().control.update({{"max_followers", 9}});
  EXPECT_EQ(get_json(bridge, "/health"),
            (Json{{"status", "ok"}, {"version", "1.2.20"}, {"port", "19999"}, {"sessions", 2},
                  {"followers", 1}, {"mode", "local_fanout+async_cloud"}, {"allowed", true},
                  {"max_followers", 9}}));
}

TEST(InfoRoutes, LocalConfigTrimsTheKeyAndEndsTheCloudUrlWithASlash) {
  BridgeHarness bridge;
  struct Case {
    const char* file;
    const char* user_key;
    const char* cloud_url;
  };
  const Case cases[] = {
      {"{}", "", "https://cloud.korvane.com/"},
      {R"({"cloud_url": "", "user_key": null})", "", "http://cloud.korvane.com/"},
      {R"({"cloud_url": " https://a.b ", "user_key": "  K1 "})", "K1", "https://a.b/"},
      {R"({"cloud_url": "https://a.b//", "user_key": "0000"})", "0000", "https://a.b//"},
      {"not json", "", "https://cloud.korvane.com/"},
  };
  for (const auto& c : cases) {
    bridge.write_config(c.file);
    EXPECT_EQ(get_json(bridge, "/v1/local_config"),
              (Json{{"status", "success"}, {"user_key", c.user_key}, {"cloud_url", c.cloud_url}}))
        << c.file;
  }
}

TEST(InfoRoutes, FollowerResultIsLoggedAndAlwaysAccepted) {
  BridgeHarness bridge;
  const std::pair<std::string, std::string> cases[] = {
      {"", "{}"}, {"not json", "{}"}, {"[]", "{}"}, {R"({"ticket":5,"ok":true})", R"({"ticket":5,"ok":true})"}};
  for (const auto& [body, logged] : cases) {
    auto res = bridge.post_json("/v1/follower/result", body);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->body, "{\"status\":\"success\"}\n");
    EXPECT_TRUE(bridge.logged("[INFO] korvane.bridge: Follower result: " + logged)) << body;
  }
}

TEST(InfoRoutes, DiagnosticsListEventsQueuesAndSessions) {
  BridgeHarness bridge;
  auto& ctx = bridge.ctx();
  ctx.sessions.register_session({{"mode", "follower"}, {"userKey", "K"}, {"account", "1"}});
  ctx.sessions.register_session({{"mode", "master"}, {"userKey", "K"}, {"account", "9"}});
  ctx.sessions.register_session({{"mode", "follower"}, {"userKey", "K"}, {"account", "2"}});
  ctx.queues.push("K", "2", bridge::make_queue_item(Json{{"n", 1}}));
  for (int i = 0; i < 150; ++i) ctx.events.add("fanout", "K", "2");

  Json all = get_json(bridge, "/v1/diagnostics");
  EXPECT_EQ(all["queues"], (Json::array({{{"userKey", "K"}, {"account", "1"}, {"queue_depth", 0}},
                                         {{"userKey", "K"}, {"account", "2"}, {"queue_depth", 1}}})));
  EXPECT_EQ(all["sessions"].size(), 3u);
  ASSERT_EQ(all["events"].size(), 100u);
  EXPECT_EQ(all["events"][0]["seq"], 51);

  const std::tuple<const char*, size_t, int> windows[] = {
      {"?limit=0", 100, 51}, {"?since=abc&limit=500", 150, 1}, {"?since=140", 10, 141},
      {"?since=150", 0, 0},  {"?limit=3", 3, 148}};
  for (const auto& [query, count, first] : windows) {
    Json events = get_json(bridge, std::string("/v1/diagnostics") + query)["events"];
    ASSERT_EQ(events.size(), count) << query;
    if (count) {
      EXPECT_EQ(events[0]["seq"], first) << query;
    }
  }
  EXPECT_EQ(get_json(bridge, "/v1/sessions")["sessions"], all["sessions"]);
}

}  // namespace
}  // namespace korvane
