// The cloud client's requests, results and log lines against a fake cloud.
#include "bridge/cloud/cloud_client.h"

#include <gtest/gtest.h>
#include <spdlog/sinks/base_sink.h>

#include "bridge/logging.h"
#include "common/json_rules.h"
#include "support/fake_cloud.h"
#include "support/log_capture.h"
#include "support/ports.h"
#include "support/temp_dir.h"
#include "support/test_certs.h"

namespace korvane::bridge {
namespace {

using testing::FakeAnswer;
using testing::FakeCloud;

// GoogleTest builds a new fixture for each test, so answers and captured lines start empty. The
// capture is declared before the client because members are initialised in order and the client
// takes its logger.
class CloudClientTest : public ::testing::Test {
 protected:
  testing::LogCapture capture;
  FakeCloud cloud;
  CloudClient client{capture.loggers().cloud, 2.0};
  // A port that was free when the fixture was built, with no fake listening on it, stands for a
  // cloud that is down.
  const std::string down = "http://127.0.0.1:" + std::to_string(testing::free_port()) + "/";
};

// Lets one table drive all four operations; a new value needs a branch in both call() and
// path_of().
enum class Op { kPostOrders, kGetOrders, kClientInfo, kHeartbeat };

CloudResult call(const CloudClient& client, Op op, const std::string& base) {
  switch (op) {
    case Op::kPostOrders:
      return client.post_orders(base, {{"userID", "K"}});
    case Op::kGetOrders:
      return client.get_orders(base, "K", "A");
    case Op::kClientInfo:
      return client.post_client_info(base, {{"userID", "K"}});
    case Op::kHeartbeat:
      return client.heartbeat(base, "K", Json::array());
  }
  // Reached only if op holds none of the listed values.
  return {};
}

// The path to register with the fake for an operation. "K" and "A" must match the arguments in
// call(), since GetOrders carries them in its path.
const char* path_of(Op op) {
  switch (op) {
    case Op::kPostOrders:
      return "/PostOrders";
    case Op::kGetOrders:
      return "/GetOrders/K/A";
    case Op::kClientInfo:
      return "/PostClientInfo";
    case Op::kHeartbeat:
      return "/api/bridge/heartbeat";
  }
  return "";
}

TEST_F(CloudClientTest, ResultsOfEveryAnswerForm) {
  // Longer than each cut being tested: 500 characters in a post result, 300 in a heartbeat result
  // and 200 in the log.
  const std::string long_body(600, 'x');
  struct Case {
    const char* name;
    Op op;
    std::optional<FakeAnswer> answer;  // nothing: the cloud is down
    bool ok;
    // Null suits failures whose message text may vary; for them only the "error" status and a
    // string message are checked.
    Json result;           // checked whole unless null
    const char* log_line;  // a fragment of the one line logged, or "" for none
  };
  // What a post gives for an empty 200 answer; get_orders gives an empty array instead.
  const Json success = {{"status", "success"}};
  // The operations fail differently on purpose of the table: get_orders returns an empty array and
  // logs a bad status but not a cloud that is down, while client info logs the reverse. In the
  // result column {1} builds the array [1], and {{"ok", 1}} builds an object.
  const Case cases[] = {
      {"post 200 JSON", Op::kPostOrders, FakeAnswer::json(R"({"ok":1})"), true, {{"ok", 1}}, ""},
      {"post 200 empty", Op::kPostOrders, FakeAnswer::json(""), true, success, ""},
      {"post 200 not JSON", Op::kPostOrders, FakeAnswer::text("<html>"), false, Json(),
       "[ERROR] korvane.bridge.cloud: PostOrders error: "},
      {"post 500",
       Op::kPostOrders,
       FakeAnswer::text(long_body, 500),
       false,
       {{"status", "error"}, {"http", 500}, {"body", std::string(500, 'x')}},
       "[WARNING] korvane.bridge.cloud: PostOrders failed 500: "},
      {"post down", Op::kPostOrders, std::nullopt, false, Json(),
       "[ERROR] korvane.bridge.cloud: PostOrders error: "},
      {"get 200 array", Op::kGetOrders, FakeAnswer::json("[1]"), true, {1}, ""},
      {"get 200 empty", Op::kGetOrders, FakeAnswer::json(""), true, Json::array(), ""},
      {"get 404", Op::kGetOrders, FakeAnswer::text("no", 404), false, Json::array(),
       "[WARNING] korvane.bridge.cloud: GetOrders failed 404: no"},
      {"get down", Op::kGetOrders, std::nullopt, false, Json::array(), ""},
      {"info 200 empty", Op::kClientInfo, FakeAnswer::json(""), true, success, ""},
      {"info 503",
       Op::kClientInfo,
       FakeAnswer::text("busy", 503),
       false,
       {{"status", "error"}, {"http", 503}},
       ""},
      {"info down", Op::kClientInfo, std::nullopt, false, Json(),
       "[ERROR] korvane.bridge.cloud: PostClientInfo error: "},
      {"heartbeat 200 empty", Op::kHeartbeat, FakeAnswer::json(""), true, success, ""},
      {"heartbeat 500",
       Op::kHeartbeat,
       FakeAnswer::text(long_body, 500),
       false,
       {{"status", "error"}, {"http", 500}, {"body", std::string(300, 'x')}},
       "[WARNING] korvane.bridge.cloud: Heartbeat failed 500: "},
      {"heartbeat down", Op::kHeartbeat, std::nullopt, false, Json(), ""},
  };
  for (const auto& c : cases) {
    // The client and capture are shared by all cases, so old lines must go before this case's
    // lines are counted.
    capture.clear();
    if (c.answer)
      cloud.answer(path_of(c.op), *c.answer);
    CloudResult r = call(client, c.op, c.answer ? cloud.url() : down);
    EXPECT_EQ(r.ok, c.ok) << c.name;
    if (!c.result.is_null()) {
      EXPECT_EQ(r.result, c.result) << c.name;
    } else {
      EXPECT_EQ(r.result["status"], "error") << c.name;
      EXPECT_TRUE(r.result["message"].is_string()) << c.name << r.result.dump();
    }
    auto lines = capture.lines();
    if (*c.log_line == '\0') {
      EXPECT_TRUE(lines.empty()) << c.name << ": " << (lines.empty() ? "" : lines[0]);
    } else {
      // An assertion, not an expectation, because the next line reads lines[0].
      ASSERT_EQ(lines.size(), 1u) << c.name;
      EXPECT_NE(lines[0].find(c.log_line), std::string::npos) << c.name << ": " << lines[0];
    }
  }
  // The logged answer text is cut at 200 characters.
  capture.clear();
  cloud.answer("/PostOrders", FakeAnswer::text(long_body, 500));
  client.post_orders(cloud.url(), Json::object());
  // The prefix must sit directly before the last 200 characters, so a cut at 199 or 201 would
  // fail.
  EXPECT_TRUE(capture.lines()[0].ends_with("PostOrders failed 500: " + std::string(200, 'x')));
}

TEST_F(CloudClientTest, RequestsCarryAsciiJsonToTheOperationPath) {
  cloud.answer("/PostOrders", FakeAnswer::json(""));
  cloud.answer("/api/bridge/heartbeat", FakeAnswer::json(""));
  // The fake sees the decoded path: "?" and "#" arrive inside it only when they were encoded.
  cloud.answer("/GetOrders/a b/c?#/钥", FakeAnswer::json("[]"));
  // Extra slashes after the base must not reach the path, which is checked below as plain
  // "/PostOrders".
  ASSERT_TRUE(client.post_orders(cloud.url() + "//", {{"userID", "钥"}, {"n", 1}}).ok);
  // A null session list must go out as [], as the body check below shows.
  ASSERT_TRUE(client.heartbeat(cloud.url(), "K", Json()).ok);
  ASSERT_TRUE(client.get_orders(cloud.url() + "///", "a b/c?#", "钥").ok);

  auto requests = cloud.requests();
  // Stops here on a wrong count, since the checks below index the requests in the order they were
  // sent.
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].path, "/PostOrders");
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
  EXPECT_EQ(requests[0].body, R"({"userID":"\u94a5","n":1})");
  EXPECT_EQ(requests[1].body, R"({"userKey":"K","sessions":[]})");
  EXPECT_EQ(requests[2].method, "GET");
}

TEST(CloudClientTls, SelfSignedCloudIsRefusedUnlessItsAuthorityIsGiven) {
  // Declared first and so destroyed last, keeping the certificate files in place while the server
  // and clients exist.
  testing::TempDir dir;
  const auto certs = testing::write_test_certs(dir.path());
  FakeCloud cloud(FakeCloud::Tls{certs.server_cert, certs.server_key});
  // The answer itself is a success, so the refusal below has to come from the connection and not
  // from the reply.
  cloud.answer("/PostOrders", FakeAnswer::json(R"({"status":"success"})"));
  testing::LogCapture capture;

  // Given no options, so it has not been told of the test authority.
  CloudClient system_roots(capture.loggers().cloud, 2.0);
  CloudResult refused = system_roots.post_orders(cloud.url(), Json::object());
  EXPECT_FALSE(refused.ok);
  EXPECT_TRUE(refused.result["message"].is_string());

  common::HttpClientOptions options;
  // The only difference between the two clients: the same server and request now succeed because
  // its authority is named.
  options.ca_bundle = certs.ca_cert.string();
  CloudClient trusting(capture.loggers().cloud, 2.0, options);
  EXPECT_TRUE(trusting.post_orders(cloud.url(), Json::object()).ok);
}

}  // namespace
}  // namespace korvane::bridge
