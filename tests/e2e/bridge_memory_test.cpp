// The real service under a 1 GiB address-space limit, against callers and a cloud that would
// make it take more: every request is answered, with a success or a clear refusal, and the
// service stays up.
#include <gtest/gtest.h>
#include <httplib.h>

#include <thread>

#include "common/json_rules.h"
#include "support/bridge_process.h"
#include "support/fake_cloud.h"
#include "support/ports.h"
#include "support/sanitizers.h"

namespace korvane {
namespace {

constexpr size_t ADDRESS_SPACE_LIMIT = size_t{1} << 30;

// A JSON array of just under 4 MiB (the bound of every cloud answer), sent chunked so that no
// length announces it: two million elements, a tree of well over 100 MiB once parsed.
testing::FakeAnswer four_mib_answer() {
  testing::FakeAnswer answer = testing::FakeAnswer::json("");
  std::string zeros;
  for (int i = 0; i < 32 * 1024; ++i)
    zeros += "0,";
  answer.pieces = {"[", zeros, "0]"};
  answer.piece_repeats = {1, 63, 1};
  answer.chunked = true;
  return answer;
}

TEST(BridgeUnderAMemoryLimit, AHundredClientInfoPostsToAHugeCloudAnswerAreAllAnswered) {
  testing::FakeCloud cloud;
  cloud.answer("/PostClientInfo", four_mib_answer());
  testing::BridgeProcess bridge;
  const int port = testing::free_port();
  bridge.write_config("{\"port\": " + std::to_string(port) +
                      ", \"mt4_port\": 0, \"cloud_timeout\": 20, \"cloud_url\": \"" + cloud.url() +
                      "\"}");
  if (!testing::SANITIZED)
    bridge.limit_address_space(ADDRESS_SPACE_LIMIT);
  ASSERT_TRUE(bridge.start_and_wait(port));

  constexpr int kCallers = 100;
  std::vector<int> statuses(kCallers, 0);
  std::vector<std::string> bodies(kCallers);
  std::vector<std::thread> callers;
  for (int i = 0; i < kCallers; ++i) {
    callers.emplace_back([&, i] {
      httplib::Client client("127.0.0.1", port);
      client.set_read_timeout(120, 0);
      auto res = client.Post("/v1/follower/client-info",
                             R"({"userID":"K","clientID":")" + std::to_string(i) + "\"}",
                             "application/json");
      if (res) {
        statuses[i] = res->status;
        bodies[i] = res->body;
      }
    });
  }
  for (auto& caller : callers)
    caller.join();

  size_t refused_at_once = 0;
  for (int i = 0; i < kCallers; ++i) {
    ASSERT_TRUE(statuses[i] == 502 || statuses[i] == 503) << i << ": " << statuses[i];
    auto body = common::parse_json(bodies[i]);
    ASSERT_TRUE(body) << bodies[i];
    if (statuses[i] == 503) {
      ++refused_at_once;
      EXPECT_EQ(body->at("message"), "too many client-info posts at once (at most 32)");
    } else {
      EXPECT_EQ(body->at("cloud"),
                (Json{{"status", "error"}, {"message", "the answer is larger than 65536 bytes"}}));
    }
  }
  EXPECT_LT(refused_at_once, static_cast<size_t>(kCallers)) << "some reached the cloud";
  EXPECT_FALSE(bridge.process()->wait_exit(std::chrono::milliseconds(0)).has_value());
  httplib::Client client("127.0.0.1", port);
  auto health = client.Get("/health");
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 200);
}

}  // namespace
}  // namespace korvane
