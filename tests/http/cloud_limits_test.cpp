// A cloud that trickles, stays silent or answers without end: the relay's threads stay bounded,
// masters are answered at once, and no answer takes more memory than its bound.
#include <gtest/gtest.h>

#include <dirent.h>

#include <fstream>
#include <set>

#include "bridge/cloud/cloud_client.h"
#include "bridge/cloud/relay.h"
#include "common/json_rules.h"
#include "support/bridge_harness.h"
#include "support/fake_cloud.h"
#include "support/log_capture.h"

namespace korvane::bridge {
namespace {

using namespace std::chrono_literals;
using testing::FakeAnswer;
using testing::FakeCloud;

// Threads of this process whose name is `name`.
size_t threads_named(const std::string& name) {
  size_t count = 0;
  DIR* tasks = ::opendir("/proc/self/task");
  if (tasks == nullptr)
    return 0;
  while (dirent* entry = ::readdir(tasks)) {
    std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
    std::string line;
    if (std::getline(comm, line) && line == name)
      ++count;
  }
  ::closedir(tasks);
  return count;
}

// The peak resident size of this process in KiB since the last reset_peak_rss().
long peak_rss_kib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmHWM:"))
      return std::stol(line.substr(6));
  }
  return -1;
}

void reset_peak_rss() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

// Polls `done` until it holds or `timeout` passes.
template <class Done>
bool eventually(Done done, std::chrono::milliseconds timeout = 20s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline)
      return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

TEST(RelayUnderASilentCloud, ThreadsStayBoundedAndEveryMasterIsAnsweredAtOnce) {
  FakeCloud cloud;
  cloud.answer("/PostOrders", FakeAnswer::silence());
  testing::BridgeHarness bridge;
  auto client = std::make_shared<CloudClient>(bridge.ctx().log.cloud, 1.0);
  auto relay = std::make_shared<CloudRelay>(client, bridge.ctx().log.service,
                                            CloudRelay::Limits{3, 20, 1 << 20, 0ms});
  bridge.ctx().start_relay = [relay](std::string url, Json payload) {
    relay->submit(std::move(url), std::move(payload));
  };
  ASSERT_EQ(bridge
                .post_json("/v1/register",
                           R"({"mode":"follower","userKey":"K","account":"F","cloudUrl":"x"})")
                ->status,
            200);

  constexpr int kSignals = 40;
  auto http = bridge.client();
  for (int i = 0; i < kSignals; ++i) {
    const Json signal{
        {"userID", "K"}, {"cloudUrl", cloud.url()}, {"orderData", {{"sendorder", {{{"id", i}}}}}}};
    auto res = http->Post("/v1/master/signal", signal.dump(), "application/json");
    ASSERT_TRUE(res) << i;
    ASSERT_EQ(res->status, 200) << i;
    EXPECT_EQ(common::parse_json(res->body)->at("cloud"), "async") << i;
    EXPECT_LE(threads_named("cloud-post"), 3u) << i;
  }
  // Every signal reached the follower, whatever became of its cloud post.
  auto polled = common::parse_json(bridge.get("/v1/follower/orders?userKey=K&account=F")->body);
  EXPECT_EQ(polled->size(), static_cast<size_t>(kSignals));
  const size_t refused = [&] {
    size_t n = 0;
    for (const auto& line : bridge.log_lines())
      n += line.find("[WARNING] korvane.bridge: Cloud relay queue full") != std::string::npos;
    return n;
  }();
  EXPECT_GE(refused, 1u);
  EXPECT_LE(refused, static_cast<size_t>(kSignals - 20));

  // Once the cloud answers, the waiting signals go out, and only they.
  cloud.answer("/PostOrders", FakeAnswer::json(""));
  ASSERT_TRUE(eventually([&] { return relay->waiting() == 0 && relay->posting() == 0; }));
  std::set<int> posted;
  for (const auto& request : cloud.requests_to("/PostOrders")) {
    posted.insert(
        common::parse_json(request.body)->at("orderData").at("sendorder")[0].at("id").get<int>());
  }
  EXPECT_EQ(posted.size(), kSignals - refused);
  EXPECT_EQ(*posted.begin(), 0) << "the oldest signals are never the ones refused";
}

TEST(RelayOrder, WaitingSignalsArePostedInTheOrderTheyCame) {
  FakeCloud cloud;
  cloud.answer("/PostOrders", FakeAnswer::json(""));
  testing::LogCapture log;
  auto client = std::make_shared<CloudClient>(log.loggers().cloud, 2.0);
  CloudRelay relay(client, log.loggers().service, CloudRelay::Limits{1, 100, 1 << 20, 0ms});
  for (int i = 0; i < 20; ++i)
    ASSERT_TRUE(relay.submit(cloud.url(), Json{{"userID", "K"}, {"n", i}}));
  ASSERT_TRUE(cloud.wait_for_requests(20));
  ASSERT_TRUE(eventually([&] { return relay.posting() == 0; }));
  const auto requests = cloud.requests_to("/PostOrders");
  for (int i = 0; i < 20; ++i)
    EXPECT_EQ(common::parse_json(requests[i].body)->at("n"), i);
  EXPECT_FALSE(relay.submit(cloud.url(), Json{{"userID", "K"}, {"big", std::string(2 << 20, 'x')}}))
      << "past the waiting bytes";
  EXPECT_TRUE(log.has("[WARNING] korvane.bridge: Cloud relay queue full"));
}

// Behind a cloud that was slow for long, signals that waited past the bound are dropped rather
// than posted late; those that come after are posted as usual.
TEST(RelayOrder, SignalsThatWaitedTooLongAreDroppedWithAWarning) {
  FakeCloud cloud;
  FakeAnswer slow = FakeAnswer::json("");
  slow.delay = 1500ms;
  cloud.answer("/PostOrders", slow);
  testing::LogCapture log;
  auto client = std::make_shared<CloudClient>(log.loggers().cloud, 5.0);
  CloudRelay relay(client, log.loggers().service, CloudRelay::Limits{1, 100, 1 << 20, 0ms, 500ms});
  for (int n = 1; n <= 3; ++n)
    ASSERT_TRUE(relay.submit(cloud.url(), Json{{"userID", "K"}, {"n", n}}));
  ASSERT_TRUE(eventually([&] { return relay.posting() == 0 && relay.waiting() == 0; }));
  cloud.answer("/PostOrders", FakeAnswer::json(""));
  ASSERT_TRUE(relay.submit(cloud.url(), Json{{"userID", "K"}, {"n", 4}}));
  ASSERT_TRUE(cloud.wait_for_requests(2));
  ASSERT_TRUE(eventually([&] { return relay.posting() == 0 && relay.waiting() == 0; }));
  std::vector<int> posted;
  for (const auto& request : cloud.requests_to("/PostOrders"))
    posted.push_back(common::parse_json(request.body)->at("n").get<int>());
  EXPECT_EQ(posted, (std::vector<int>{1, 4}));
  EXPECT_TRUE(log.has(
      "[WARNING] korvane.bridge: Cloud relay dropped 2 signals that waited over 500 ms for the "
      "cloud"));
}

TEST(OversizedCloudAnswers, AreFailuresAndTakeNoMoreMemoryThanTheBound) {
  FakeCloud cloud;
  testing::BridgeHarness bridge;
  bridge.ctx().cloud = std::make_shared<CloudClient>(bridge.ctx().log.cloud, 5.0);
  bridge.write_config(Json{{"cloud_url", cloud.url()}}.dump());
  // A valid JSON array of 32 MiB, sent chunked: read whole and parsed, it would take hundreds
  // of MiB.
  FakeAnswer endless = FakeAnswer::json("");
  std::string zeros;
  for (int i = 0; i < 32 * 1024; ++i)
    zeros += "0,";
  endless.pieces = {"[", zeros, "0]"};
  endless.piece_repeats = {1, 512, 1};
  endless.chunked = true;
  struct Case {
    const char* name;
    FakeAnswer answer;
  };
  const Case cases[] = {
      {"chunked, 32 MiB", endless},
      {"announced, 5 MiB", FakeAnswer::json("[" + std::string(5 << 20, ' ') + "]")},
  };
  for (const auto& c : cases) {
    cloud.answer("/PostClientInfo", c.answer);
    reset_peak_rss();
    const long before = peak_rss_kib();
    auto res = bridge.post_json("/v1/follower/client-info",
                                Json{{"userID", "K"}, {"clientID", "F"}}.dump());
    const long grown_mib = (peak_rss_kib() - before) / 1024;
    ASSERT_TRUE(res) << c.name;
    EXPECT_EQ(res->status, 502) << c.name;
    auto body = common::parse_json(res->body);
    ASSERT_TRUE(body) << c.name;
    EXPECT_EQ(body->at("cloud"),
              (Json{{"status", "error"}, {"message", "the answer is larger than 65536 bytes"}}))
        << c.name;
    // Read whole and parsed, the chunked answer alone takes over 300 MiB; the bound leaves room
    // for a sanitizer's shadow of the fake's own copies of its answer.
    EXPECT_LT(grown_mib, 128) << c.name;
  }
  EXPECT_TRUE(bridge.logged(
      "[ERROR] korvane.bridge.cloud: PostClientInfo error: the answer is larger than"));
}

// A client-info answer is a small record: one of 64 KiB is passed on, one byte more is a failure.
TEST(ClientInfoAnswers, AreBoundedAtTheirLimit) {
  FakeCloud cloud;
  testing::BridgeHarness bridge;
  bridge.ctx().cloud = std::make_shared<CloudClient>(bridge.ctx().log.cloud, 5.0);
  bridge.write_config(Json{{"cloud_url", cloud.url()}}.dump());
  for (const size_t size : {MAX_CLIENT_INFO_ANSWER_BYTES, MAX_CLIENT_INFO_ANSWER_BYTES + 1}) {
    // {"pad":"xx…"} of exactly `size` bytes, sent chunked so that only its bytes tell.
    FakeAnswer answer = FakeAnswer::json("");
    answer.pieces = {R"({"pad":")", std::string(size - 10, 'x'), R"("})"};
    answer.chunked = true;
    cloud.answer("/PostClientInfo", answer);
    auto res = bridge.post_json("/v1/follower/client-info", R"({"userID":"K","clientID":"F"})");
    ASSERT_TRUE(res) << size;
    EXPECT_EQ(res->status, size == MAX_CLIENT_INFO_ANSWER_BYTES ? 200 : 502) << size;
  }
}

// Posts waiting on a slow cloud hold the service's threads: past the bound one more is refused
// at once, and once they end there is room again.
TEST(ClientInfoPosts, AreBoundedInNumberAtOnce) {
  FakeCloud cloud;
  testing::BridgeHarness bridge;
  bridge.ctx().cloud = std::make_shared<CloudClient>(bridge.ctx().log.cloud, 5.0);
  bridge.write_config(Json{{"cloud_url", cloud.url()}}.dump());
  FakeAnswer slow = FakeAnswer::json(R"({"seen":true})");
  slow.delay = 1500ms;
  cloud.answer("/PostClientInfo", slow);
  std::vector<int> statuses(MAX_CLIENT_INFO_POSTS_AT_ONCE, 0);
  std::vector<std::thread> posts;
  for (size_t i = 0; i < MAX_CLIENT_INFO_POSTS_AT_ONCE; ++i) {
    posts.emplace_back([&, i] {
      auto res = bridge.post_json("/v1/follower/client-info", R"({"userID":"K","clientID":"F"})");
      statuses[i] = res ? res->status : 0;
    });
  }
  ASSERT_TRUE(cloud.wait_for_requests(MAX_CLIENT_INFO_POSTS_AT_ONCE));
  auto refused = bridge.post_json("/v1/follower/client-info", R"({"userID":"K","clientID":"F"})");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 503);
  EXPECT_EQ(common::parse_json(refused->body)->at("message"),
            "too many client-info posts at once (at most 32)");
  for (auto& post : posts)
    post.join();
  for (int status : statuses)
    EXPECT_EQ(status, 200);
  EXPECT_EQ(
      bridge.post_json("/v1/follower/client-info", R"({"userID":"K","clientID":"F"})")->status,
      200);
  EXPECT_TRUE(bridge.logged(
      "[WARNING] korvane.bridge: client-info refused: 32 posts to the cloud already under way"));
}

}  // namespace
}  // namespace korvane::bridge
