// The real service against a cloud that never answers, or is not there at all.
#include <gtest/gtest.h>
#include <httplib.h>

#include <thread>

#include "common/json_rules.h"
#include "support/bridge_process.h"
#include "support/fake_cloud.h"
#include "support/ports.h"

namespace korvane {
namespace {

using namespace std::chrono_literals;

// Waits until bridge.log holds the fragment (the service writes each line at once).
bool wait_for_log(const testing::BridgeProcess& bridge, const std::string& fragment,
                  std::chrono::milliseconds timeout = 10s) {
  // The steady clock keeps the wait independent of changes to the system time. With the default 10
  // s and 20 ms pauses the log is read at most about 500 times.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (bridge.log_has(fragment))
      return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

// Takes one signal from a master to a follower using only local calls. The follower registers
// before the signal is posted, which is why the reply counts 1 local follower and the poll returns
// 1 order. A failed ASSERT leaves only this function, or only the lambda inside reg, and the
// calling test runs on.
void walk_through(httplib::Client& client) {
  auto reg = [&](const char* body) {
    auto res = client.Post("/v1/register", body, "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200) << res->body;
  };
  reg(R"({"mode":"follower","userKey":"K","account":"F"})");
  reg(R"({"mode":"master","userKey":"K","account":"M"})");
  auto signal = client.Post("/v1/master/signal",
                            R"({"userID":"K","accountNumber":"M","orderData":{"sendorder":[1]}})",
                            "application/json");
  ASSERT_TRUE(signal) << "the master's reply must not wait for the cloud";
  auto reply = common::parse_json(signal->body).value();
  EXPECT_EQ(reply["local_followers"], 1);
  EXPECT_EQ(reply["cloud"], "async");
  auto poll = client.Get("/v1/follower/orders?userKey=K&account=F");
  ASSERT_TRUE(poll);
  EXPECT_EQ(common::parse_json(poll->body).value().size(), 1u);
}

// Both cloud paths stay silent, so the post and the heartbeat hang while the local calls go
// through.
TEST(BridgeWithCloud, SilentCloudDoesNotDelayTheMaster) {
  testing::FakeCloud cloud;
  cloud.answer("/PostOrders", testing::FakeAnswer::silence());
  cloud.answer("/api/bridge/heartbeat", testing::FakeAnswer::silence());
  testing::BridgeProcess bridge;
  const int port = testing::free_port();
  bridge.write_config("{\"port\": " + std::to_string(port) +
                      ", \"mt4_port\": 0, \"cloud_timeout\": 30, \"user_key\": \"K\", "
                      "\"cloud_url\": \"" +
                      cloud.url() + "\"}");
  ASSERT_TRUE(bridge.start_and_wait(port));
  httplib::Client client("127.0.0.1", port);
  // Far below the cloud's 30 s: a reply that waited for the cloud would fail here.
  client.set_read_timeout(3, 0);
  walk_through(client);
  // Both requests are sent in the background, so the test waits for them to arrive before it
  // counts the posts.
  ASSERT_TRUE(cloud.wait_for_requests(2)) << "the heartbeat and the post both reached the cloud";
  EXPECT_EQ(cloud.requests_to("/PostOrders").size(), 1u);
}

// Polling is enabled so that the post, the heartbeat and the follower poll all face the dead
// cloud.
TEST(BridgeWithCloud, CloudThatIsDownLeavesTheLocalPathWorkingAndNoDebugTrace) {
  testing::BridgeProcess bridge;
  const int port = testing::free_port();
  // A port that was just free should have no listener, so connections fail quickly instead of
  // hanging.
  const std::string down = "http://127.0.0.1:" + std::to_string(testing::free_port()) + "/";
  bridge.write_config("{\"port\": " + std::to_string(port) +
                      ", \"mt4_port\": 0, \"user_key\": \"K\", \"enable_follower_poll\": true, "
                      "\"cloud_url\": \"" +
                      down + "\"}");
  ASSERT_TRUE(bridge.start_and_wait(port));
  httplib::Client client("127.0.0.1", port);
  walk_through(client);
  // The post fails in the background after the master has its reply, so this line has to be waited
  // for. The checks below read the log once, and the ones for absent text would prove little
  // before that failure was logged.
  ASSERT_TRUE(wait_for_log(bridge, "[WARNING] korvane.bridge: Cloud PostOrders failed: "));
  EXPECT_TRUE(bridge.log_has("[ERROR] korvane.bridge.cloud: PostOrders error: "));
  EXPECT_TRUE(bridge.log_has("Follower poll loop started (interval=80ms)"));
  EXPECT_TRUE(bridge.log_has("Heartbeat loop started (interval=15s)"));
  EXPECT_FALSE(bridge.log_has("DEBUG"));
  // A failed post must show in the log, while failed heartbeats and polls must not; at an 80 ms
  // interval the polls alone could add over ten lines a second.
  EXPECT_FALSE(bridge.log_has("Heartbeat error"));
  EXPECT_FALSE(bridge.log_has("GetOrders error"));
}

}  // namespace
}  // namespace korvane
