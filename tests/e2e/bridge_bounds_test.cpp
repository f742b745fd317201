// The real service against callers and a cloud that would make it take more than its bounds (in
// memory, under a 1 GiB address-space limit, or in sessions): every request is answered, with a
// success or a clear refusal, the service stays up and the user's own EAs keep working.
#include <gtest/gtest.h>
#include <httplib.h>

#include <memory>
#include <thread>
#include <vector>

#include "bridge/session_registry.h"
#include "common/json_rules.h"
#include "support/bridge_process.h"
#include "support/fake_cloud.h"
#include "support/ports.h"
#include "support/raw_http.h"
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
  // Under Wine the bounds are still shown by every answer, without the limit: Wine reserves more
  // address space for itself than the limit allows.
  if (!testing::SANITIZED && !testing::BridgeProcess::under_wine())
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

// Registrations sent pipelined on one connection; the statuses of their answers, in order.
std::vector<int> register_all(int port, const std::vector<Json>& bodies) {
  std::string requests;
  for (size_t i = 0; i < bodies.size(); ++i) {
    const std::string body = bodies[i].dump();
    requests +=
        "POST /v1/register HTTP/1.1\r\nHost: 127.0.0.1\r\n"
        "Content-Type: application/json\r\nContent-Length: " +
        std::to_string(body.size()) + "\r\n";
    requests += i + 1 == bodies.size() ? "Connection: close\r\n\r\n" : "\r\n";
    requests += body;
  }
  testing::RawConnection connection(port);
  connection.send(requests);
  std::string answers;
  for (std::string more; !(more = connection.receive(std::chrono::seconds(20))).empty();)
    answers += more;
  std::vector<int> statuses;
  for (size_t at = 0; (at = answers.find("HTTP/1.1 ", at)) != std::string::npos; at += 9)
    statuses.push_back(std::stoi(answers.substr(at + 9, 3)));
  return statuses;
}

// The configured key is read from GET /v1/local_config by any local program. 512 masters under it
// once filled its room until a restart: the user's new follower and master got 403. Now the
// flood's masters, which never post, give up their places to the newcomers, and the user's own
// silent master, whose place the flood took, still has its next signal accepted and fanned out.
TEST(BridgeUnderARegistrationFlood, TheConfiguredKeysRoomCannotBeUsedUp) {
  testing::BridgeProcess bridge;
  const int port = testing::free_port();
  bridge.write_config("{\"port\": " + std::to_string(port) +
                      R"(, "mt4_port": 0, "user_key": "OWN", "cloud_url": "http://127.0.0.1:1/"})");
  ASSERT_TRUE(bridge.start_and_wait(port));
  httplib::Client client("127.0.0.1", port);
  auto poll = [&](const char* account) {
    auto res = client.Get(std::string("/v1/follower/orders?userKey=OWN&account=") + account);
    return res ? common::parse_json(res->body).value_or(Json()) : Json();
  };
  // The user's EAs before the flood: a master that has not posted yet, a follower that polls.
  ASSERT_EQ(register_all(port, {{{"mode", "master"}, {"userKey", "OWN"}, {"account", "M"}},
                                {{"mode", "follower"}, {"userKey", "OWN"}, {"account", "F"}}}),
            (std::vector<int>{200, 200}));
  ASSERT_EQ(poll("F"), Json::array());

  std::vector<Json> flood;
  for (size_t account = 0; account < bridge::MAX_SESSIONS_PER_USER_KEY + 100; ++account)
    flood.push_back({{"mode", "master"}, {"userKey", "OWN"}, {"account", std::to_string(account)}});
  const auto flooded = register_all(port, flood);
  EXPECT_EQ(std::count(flooded.begin(), flooded.end(), 200), static_cast<long>(flood.size()));

  EXPECT_EQ(register_all(port, {{{"mode", "follower"}, {"userKey", "OWN"}, {"account", "F2"}},
                                {{"mode", "master"}, {"userKey", "OWN"}, {"account", "M2"}}}),
            (std::vector<int>{200, 200}));
  ASSERT_EQ(poll("F2"), Json::array());
  for (const char* master : {"M", "M2"}) {
    auto signal = client.Post("/v1/master/signal",
                              std::string(R"({"userID":"OWN","accountNumber":")") + master +
                                  R"(","orderData":{"sendorder":[1]}})",
                              "application/json");
    ASSERT_TRUE(signal) << master;
    EXPECT_EQ(signal->status, 200) << master << ": " << signal->body;
    EXPECT_EQ(common::parse_json(signal->body)->value("local_followers", 0), 2) << master;
    for (const char* follower : {"F", "F2"})
      EXPECT_EQ(poll(follower).size(), 1u) << master << " to " << follower;
  }
}

// 600 user keys with five followers each and one 100 KB signal, shared by the five queues, were
// counted five times against the budget of all queues, which the largest queue then paid: an
// offline follower's 200 signals fell to 92. Now each signal is held once, and a key within its
// share loses nothing.
TEST(BridgeUnderAQueueFlood, AnOfflineFollowerKeepsEverySignalBesideManySharedOnes) {
  testing::BridgeProcess bridge;
  const int port = testing::free_port();
  bridge.write_config("{\"port\": " + std::to_string(port) +
                      R"(, "mt4_port": 0, "cloud_url": "http://127.0.0.1:1/"})");
  ASSERT_TRUE(bridge.start_and_wait(port));
  constexpr int kKeys = 600;
  constexpr int kFollowers = 5;
  std::vector<Json> followers{{{"mode", "follower"}, {"userKey", "VICTIM"}, {"account", "F"}}};
  for (int key = 0; key < kKeys; ++key) {
    for (int account = 0; account < kFollowers; ++account) {
      followers.push_back({{"mode", "follower"},
                           {"userKey", "FLOOD" + std::to_string(key)},
                           {"account", std::to_string(account)}});
    }
  }
  for (size_t at = 0; at < followers.size(); at += 500) {
    const auto end =
        followers.begin() + static_cast<std::ptrdiff_t>(std::min(at + 500, followers.size()));
    const std::vector<Json> part(followers.begin() + static_cast<std::ptrdiff_t>(at), end);
    const auto statuses = register_all(port, part);
    ASSERT_EQ(std::count(statuses.begin(), statuses.end(), 200), static_cast<long>(part.size()));
  }
  httplib::Client client("127.0.0.1", port);
  auto post_signal = [&](const std::string& key, int n, size_t pad) {
    const Json order{{"n", n}, {"pad", std::string(pad, 'p')}};
    const Json signal{{"userID", key},
                      {"accountNumber", "M"},
                      {"cloudUrl", "http://127.0.0.1:1/"},
                      {"orderData", {{"sendorder", Json::array({order})}}}};
    auto res = client.Post("/v1/master/signal", signal.dump(), "application/json");
    return res ? res->status : 0;
  };
  // The victim's follower is offline while 200 signals of 15 KB queue up for it.
  for (int n = 0; n < 200; ++n)
    ASSERT_EQ(post_signal("VICTIM", n, 15'000), 200) << n;
  for (int key = 0; key < kKeys; ++key)
    ASSERT_EQ(post_signal("FLOOD" + std::to_string(key), 0, 100'000), 200) << key;

  auto polled = client.Get("/v1/follower/orders?userKey=VICTIM&account=F");
  ASSERT_TRUE(polled);
  const Json items = common::parse_json(polled->body).value_or(Json());
  ASSERT_EQ(items.size(), 200u);
  for (int n = 0; n < 200; ++n)
    EXPECT_EQ(items[n]["orderData"]["sendorder"][0]["n"], n);
  auto flood = client.Get("/v1/follower/orders?userKey=FLOOD0&account=4");
  ASSERT_TRUE(flood);
  EXPECT_EQ(common::parse_json(flood->body)->size(), 1u);
}

// Eight user keys with 512 masters each once filled every place until a restart: a new EA of the
// user's own key got 503 and its signals reached no follower. Now the flood takes the places of
// its own masters that never posted, and leaves the configured key's room alone.
TEST(BridgeUnderARegistrationFlood, TheOwnKeysEAsStillRegisterAndTheirSignalsArrive) {
  testing::BridgeProcess bridge;
  const int port = testing::free_port();
  bridge.write_config("{\"port\": " + std::to_string(port) +
                      R"(, "mt4_port": 0, "user_key": "OWN", "cloud_url": "http://127.0.0.1:1/"})");
  ASSERT_TRUE(bridge.start_and_wait(port));
  const std::string server(256, 's');
  size_t accepted = 0;
  size_t refused = 0;
  for (int key = 0; key < 8; ++key) {
    std::vector<Json> flood;
    for (int account = 0; account < 512; ++account) {
      flood.push_back({{"mode", "master"},
                       {"userKey", "FLOOD" + std::to_string(key)},
                       {"account", std::to_string(account)},
                       {"accountServer", server}});
    }
    for (int status : register_all(port, flood)) {
      accepted += status == 200;
      refused += status == 503;
    }
  }
  EXPECT_EQ(accepted, 8u * 512u) << "each in the place of an earlier one: " << refused
                                 << " refused";

  EXPECT_EQ(register_all(port, {{{"mode", "follower"}, {"userKey", "OWN"}, {"account", "F"}},
                                {{"mode", "master"}, {"userKey", "OWN"}, {"account", "M"}}}),
            (std::vector<int>{200, 200}));
  httplib::Client client("127.0.0.1", port);
  auto signal = client.Post("/v1/master/signal",
                            R"({"userID":"OWN","accountNumber":"M","orderData":{"sendorder":[1]}})",
                            "application/json");
  ASSERT_TRUE(signal);
  EXPECT_EQ(common::parse_json(signal->body)->at("local_followers"), 1);
}

// 160 bodies of 1 MiB, each sent but for its last byte, once held all the room for request
// bodies: a master's signal that came meanwhile was refused (503) and reached no follower.
TEST(BridgeUnderSlowLargeBodies, AMastersSignalsAreStillAcceptedAndReachTheFollower) {
  testing::BridgeProcess bridge;
  const int port = testing::free_port();
  bridge.write_config("{\"port\": " + std::to_string(port) +
                      R"(, "mt4_port": 0, "cloud_url": "http://127.0.0.1:1/"})");
  ASSERT_TRUE(bridge.start_and_wait(port));
  httplib::Client client("127.0.0.1", port);
  for (const char* mode : {"follower", "master"}) {
    auto registered = client.Post(
        "/v1/register",
        Json{{"mode", mode}, {"userKey", "SLOW"}, {"account", std::string(mode) + "-1"}}.dump(),
        "application/json");
    ASSERT_TRUE(registered && registered->status == 200) << mode;
  }

  constexpr size_t kBody = 1024 * 1024;
  const std::string head =
      "POST /v1/register HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
      "Content-Length: " +
      std::to_string(kBody) + "\r\n\r\n";
  const std::string almost_all(kBody - 1, ' ');
  std::vector<std::unique_ptr<testing::RawConnection>> slow;
  for (int i = 0; i < 160; ++i) {
    slow.push_back(std::make_unique<testing::RawConnection>(port));
    ASSERT_TRUE(slow.back()->send(head + almost_all)) << i;
  }
  // Until the service has read all of them.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (testing::unread_bytes({port}) > 0 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));

  // A signal of a few KB, and one past what a connection holds without asking for room.
  const size_t sizes[] = {3000, 20000};
  for (size_t size : sizes) {
    const Json signal = {{"userID", "SLOW"},
                         {"accountNumber", "master-1"},
                         {"orderData", {{"sendorder", {{{"comment", std::string(size, 'c')}}}}}}};
    auto accepted = client.Post("/v1/master/signal", signal.dump(), "application/json");
    ASSERT_TRUE(accepted) << size;
    EXPECT_EQ(accepted->status, 200) << size << ": " << accepted->body;
    if (accepted->status == 200) {
      EXPECT_EQ(common::parse_json(accepted->body)->at("local_followers"), 1) << size;
    }
  }
  auto polled = client.Get("/v1/follower/orders?userKey=SLOW&account=follower-1");
  ASSERT_TRUE(polled);
  EXPECT_EQ(common::parse_json(polled->body)->size(), 2u) << "both reached the follower";

  // The bodies did fill their room: some were refused as busy, at once or when a newer one took
  // their room.
  size_t refused = 0;
  for (auto& connection : slow)
    refused += connection->receive(std::chrono::milliseconds(1)).starts_with("HTTP/1.1 503 ");
  EXPECT_GT(refused, 0u);
}

}  // namespace
}  // namespace korvane
