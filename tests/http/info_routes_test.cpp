// Health, local configuration, sessions, diagnostics and follower results.
#include <gtest/gtest.h>

#include "common/json_rules.h"
#include "support/bridge_harness.h"
#include "support/raw_http.h"

namespace korvane {
namespace {

using testing::BridgeHarness;

// A missing response or another status is recorded without ending the test, and an unreadable body
// becomes a default Json, so the caller's own comparison fails next instead of a null result being
// dereferenced.
Json get_json(const BridgeHarness& bridge, const std::string& path) {
  auto res = bridge.get(path);
  EXPECT_TRUE(res && res->status == 200) << path;
  return res ? common::parse_json(res->body).value_or(Json()) : Json();
}

// The port is expected back as the string written to the file, not as a number taken from the
// listening socket. One master and one follower count as two sessions but one follower.
TEST(InfoRoutes, HealthReportsThePortAsTheFileHoldsItNow) {
  BridgeHarness bridge;
  // Written after the harness is built, so the answer matches only if the file is read no earlier
  // than this.
  bridge.write_config(R"({"port": "19999"})");
  bridge.ctx().sessions.register_session({{"mode", "master"}, {"userKey", "K"}, {"account", "1"}});
  bridge.ctx().sessions.register_session(
      {{"mode", "follower"}, {"userKey", "K"}, {"account", "2"}});
  bridge.ctx().control.update({{"max_followers", 9}});
  EXPECT_EQ(get_json(bridge, "/health"), (Json{{"status", "ok"},
                                               {"version", "1.2.20"},
                                               {"port", "19999"},
                                               {"sessions", 2},
                                               {"followers", 1},
                                               {"mode", "local_fanout+async_cloud"},
                                               {"allowed", true},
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
  // An empty body, plain text and an array are each logged as {}, since none of them is a JSON
  // object; the answer is the same 200 for all four.
  const std::pair<std::string, std::string> cases[] = {
      {"", "{}"},
      {"not json", "{}"},
      {"[]", "{}"},
      {R"({"ticket":5,"ok":true})", R"({"ticket":5,"ok":true})"}};
  for (const auto& [body, logged] : cases) {
    auto res = bridge.post_json("/v1/follower/result", body);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->body, "{\"status\":\"success\"}\n");
    EXPECT_TRUE(bridge.logged("[INFO] korvane.bridge: Follower result: " + logged)) << body;
  }
}

// A result is logged whole no more: 1 MiB lines, each flushed at once, wiped the log files and
// slowed every other request.
TEST(InfoRoutes, FollowerResultLinesAreCutShortAndLimitedInNumber) {
  BridgeHarness bridge;
  // The note and its 11 characters of JSON around it come to 89 bytes less than 1 MiB.
  const std::string big = Json{{"note", std::string((1 << 20) - 100, 'n')}}.dump();
  ASSERT_EQ(bridge.post_json("/v1/follower/result", big)->status, 200);
  EXPECT_TRUE(
      bridge.logged("Follower result: " + big.substr(0, bridge::FOLLOWER_RESULT_LOGGED_CHARS)));
  // The prefix one character longer must be absent, which together with the check above pins the
  // cut to exactly the constant.
  EXPECT_FALSE(bridge.logged(big.substr(0, bridge::FOLLOWER_RESULT_LOGGED_CHARS + 1)));

  // Sent pipelined on one connection, so that they come as fast as the service reads them.
  constexpr size_t kPosts = 5 * bridge::FOLLOWER_RESULT_LINES_PER_SECOND;
  std::string requests;
  for (size_t i = 0; i < kPosts; ++i) {
    requests +=
        "POST /v1/follower/result HTTP/1.1\r\nHost: 127.0.0.1\r\n"
        "Content-Type: application/json\r\nContent-Length: 8\r\n";
    // The last request asks for the connection to be closed, so the reading loop below ends on the
    // close rather than by waiting out its timeout. The declared length of 8 is that of {"ok":1};
    // a wrong one would shift the start of every following request.
    requests += i + 1 == kPosts ? "Connection: close\r\n\r\n" : "\r\n";
    requests += R"({"ok":1})";
  }
  // Taken before connecting, so the measured span covers the logging of all the posts.
  const auto start = std::chrono::steady_clock::now();
  testing::RawConnection connection(bridge.port());
  ASSERT_TRUE(connection.send(requests));
  std::string answers;
  for (std::string more; !(more = connection.receive(std::chrono::seconds(10))).empty();)
    answers += more;
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start)
          .count();
  size_t answered = 0;
  // Stepping one past each match keeps find from returning the same answer again.
  for (size_t at = 0; (at = answers.find("HTTP/1.1 200", at)) != std::string::npos; ++at)
    ++answered;
  EXPECT_EQ(answered, kPosts);
  size_t logged = 0;
  // Adds 1 for each matching line; the cut-off line of the big post ends differently and is not
  // counted.
  for (const std::string& line : bridge.log_lines())
    logged += line.ends_with("Follower result: {\"ok\":1}");
  // Each second (counted from its first line) lets its share through, however slow the machine.
  EXPECT_LE(logged, bridge::FOLLOWER_RESULT_LINES_PER_SECOND * static_cast<size_t>(seconds + 2));
  // With five shares sent, the bound above reaches kPosts once 3 seconds are measured; this check
  // still demands that at least one line was dropped.
  EXPECT_LT(logged, kPosts);
}

TEST(InfoRoutes, DiagnosticsListEventsQueuesAndSessions) {
  BridgeHarness bridge;
  auto& ctx = bridge.ctx();
  ctx.sessions.register_session({{"mode", "follower"}, {"userKey", "K"}, {"account", "1"}});
  ctx.sessions.register_session({{"mode", "master"}, {"userKey", "K"}, {"account", "9"}});
  ctx.sessions.register_session({{"mode", "follower"}, {"userKey", "K"}, {"account", "2"}});
  // Gives account 2 a depth of 1 while account 1 stays at 0, so the depths show that each queue is
  // looked up for its own account.
  ctx.queues.push("K", "2", bridge::make_queue_item(Json{{"n", 1}}));
  // More than the 100 events listed by default: numbered from 1 to 150, the newest 100 begin at
  // 51.
  for (int i = 0; i < 150; ++i)
    ctx.events.add("fanout", "K", "2");

  Json all = get_json(bridge, "/v1/diagnostics");
  // The master, account 9, has no entry here although it is among the three sessions.
  EXPECT_EQ(all["queues"],
            (Json::array({{{"userKey", "K"}, {"account", "1"}, {"queue_depth", 0}},
                          {{"userKey", "K"}, {"account", "2"}, {"queue_depth", 1}}})));
  EXPECT_EQ(all["sessions"].size(), 3u);
  ASSERT_EQ(all["events"].size(), 100u);
  EXPECT_EQ(all["events"][0]["seq"], 51);

  // A limit of 0 falls back to 100, and a since that is no number is ignored, so limit=500 returns
  // all 150. since excludes the number given: 140 yields 141 to 150. A small limit keeps the
  // newest events, so 3 yields 148 to 150.
  const std::tuple<const char*, size_t, int> windows[] = {{"?limit=0", 100, 51},
                                                          {"?since=abc&limit=500", 150, 1},
                                                          {"?since=140", 10, 141},
                                                          {"?since=150", 0, 0},
                                                          {"?limit=3", 3, 148}};
  for (const auto& [query, count, first] : windows) {
    Json events = get_json(bridge, std::string("/v1/diagnostics") + query)["events"];
    ASSERT_EQ(events.size(), count) << query;
    // With nothing newer than 150 the list is empty and has no first event to read.
    if (count) {
      EXPECT_EQ(events[0]["seq"], first) << query;
    }
  }
  EXPECT_EQ(get_json(bridge, "/v1/sessions")["sessions"], all["sessions"]);
}

}  // namespace
}  // namespace korvane
