// The launcher's health check and diagnostics against a stand-in service on free ports.
#include <gtest/gtest.h>

#include <optional>

#include "launcher/core/service/health.h"
#include "launcher/core/service/service_control.h"
#include "support/fake_cloud.h"
#include "support/launcher_env.h"
#include "support/ports.h"

namespace korvane::launcher {
namespace {

using testing::FakeAnswer;
using testing::FakeCloud;

// Runs check_health, fetch_diagnostics and start_bridge against FakeCloud servers and compares
// what each returns with the result expected. A test first sets canned answers for paths, then
// passes the servers' ports in a LocalEndpoints, so the requests go to addresses the test chose.
// Where nothing should answer, a port from free_port() is passed instead. The address builders are
// checked on their own, without a server.
constexpr const char* HEALTH_OK =
    R"({"status":"ok","version":"1.2.20","port":18765,"sessions":3,"followers":2,)"
    R"("mode":"local_fanout+async_cloud","allowed":true,"max_followers":5})";
// The fourth mode is neither master nor follower, so it must fall in neither count: the expected
// numbers are 1 and 2, not a sum of 4.
constexpr const char* SESSIONS =
    R"({"sessions":[{"mode":"master"},{"mode":"follower"},{"mode":"follower"},{"mode":"x"}]})";

// One row: what the two servers answer and the report that must come of it. A silent MT4 side does
// not make the service unhealthy; it only turns mt4_bridge_ok to false in the details.
struct HealthCase {
  const char* name;
  FakeAnswer health;
  std::optional<FakeAnswer> sessions;  // nothing: 404
  bool mt4_answers;
  bool healthy;
  Json details;  // "error" present: only its presence is compared
};

TEST(CheckHealth, EveryAnswerForm) {
  const Json ok = Json::parse(HEALTH_OK);
  // Takes base by value, so ok stays as parsed for the next row; a key in extra is added or
  // replaces the one in base.
  auto with = [](Json base, Json extra) {
    for (auto& [k, v] : extra.items())
      base[k] = v;
    return base;
  };
  // A failed session request leaves both count keys out, while a null list gives them as 0. A
  // status of "starting" is kept and still gains mt4_bridge_ok. A JSON list gives an empty object
  // although the other two answers are there, and a 500 gives the error alone although its body
  // says ok.
  const HealthCase cases[] = {
      {"healthy with counts and MT4", FakeAnswer::json(HEALTH_OK), FakeAnswer::json(SESSIONS), true,
       true, with(ok, {{"master_sessions", 1}, {"follower_sessions", 2}, {"mt4_bridge_ok", true}})},
      {"sessions fail, MT4 silent", FakeAnswer::json(HEALTH_OK), std::nullopt, false, true,
       with(ok, {{"mt4_bridge_ok", false}})},
      {"null session list counts none", FakeAnswer::json(HEALTH_OK),
       FakeAnswer::json(R"({"sessions":null})"), false, true,
       with(ok, {{"master_sessions", 0}, {"follower_sessions", 0}, {"mt4_bridge_ok", false}})},
      {"empty body is not healthy but enriched",
       FakeAnswer::json(""),
       FakeAnswer::json(SESSIONS),
       true,
       false,
       {{"master_sessions", 1}, {"follower_sessions", 2}, {"mt4_bridge_ok", true}}},
      {"status other than ok",
       FakeAnswer::json(R"({"status":"starting"})"),
       std::nullopt,
       true,
       false,
       {{"status", "starting"}, {"mt4_bridge_ok", true}}},
      {"a list is no details", FakeAnswer::json("[1,2]"), FakeAnswer::json(SESSIONS), true, false,
       Json::object()},
      {"error status",
       FakeAnswer::json(HEALTH_OK, 500),
       FakeAnswer::json(SESSIONS),
       true,
       false,
       {{"error", ""}}},
      {"not JSON",
       FakeAnswer::text("<html>"),
       FakeAnswer::json(SESSIONS),
       true,
       false,
       {{"error", ""}}},
  };
  for (const HealthCase& c : cases) {
    // New servers for each row, so an answer set for one row cannot reach the next.
    FakeCloud service;
    FakeCloud mt4;
    service.answer("/health", c.health);
    if (c.sessions)
      service.answer("/v1/sessions", *c.sessions);
    if (c.mt4_answers)
      mt4.answer("/bridge/health", FakeAnswer::json(HEALTH_OK));
    const LocalEndpoints at{"127.0.0.1", service.port(), mt4.port()};

    const HealthReport report = check_health(2.0, at);
    EXPECT_EQ(report.healthy, c.healthy) << c.name;
    // The wording of an error is not fixed, so such a row asks for some text and for no other key:
    // a session count or mt4_bridge_ok beside the error fails the size check.
    if (c.details.contains("error")) {
      ASSERT_EQ(report.details.size(), 1u) << c.name << ": " << report.details.dump();
      EXPECT_FALSE(report.details.value("error", "").empty()) << c.name;
    } else {
      EXPECT_EQ(report.details, c.details) << c.name;
    }
  }
}

TEST(CheckHealth, NothingListeningGivesTheErrorAlone) {
  const LocalEndpoints at{"127.0.0.1", testing::free_port(), testing::free_port()};
  const HealthReport report = check_health(1.0, at);
  EXPECT_FALSE(report.healthy);
  ASSERT_EQ(report.details.size(), 1u) << report.details.dump();
  EXPECT_TRUE(report.details.contains("error"));
}

TEST(CheckHealth, AskedOfTheGivenPortsWhateverTheConfigurationSays) {
  testing::LauncherEnv env;
  FakeCloud service;
  service.answer("/health", FakeAnswer::json(HEALTH_OK));
  // The configuration names two other ports, so a check that read it instead of its argument would
  // miss the service and report it unhealthy.
  env.write_ports(testing::free_port(), testing::free_port());
  EXPECT_TRUE(check_health(2.0, {"127.0.0.1", service.port(), testing::free_port()}).healthy);
  EXPECT_EQ(service.requests_to("/health").size(), 1u);
}

TEST(UrlBuilders, DefaultAddresses) {
  EXPECT_EQ(health_url(), "http://127.0.0.1:18765/health");
  EXPECT_EQ(diagnostics_url(), "http://127.0.0.1:18765/v1/diagnostics");
  // The MT4 address shows no port by default, since 80 is implied by http; a port such as 8080 is
  // written out.
  EXPECT_EQ(mt4_health_url(), "http://127.0.0.1/bridge/health");
  EXPECT_EQ(health_url("localhost", 1234), "http://localhost:1234/health");
  EXPECT_EQ(mt4_health_url("127.0.0.1", 8080), "http://127.0.0.1:8080/bridge/health");
}

TEST(FetchDiagnostics, SendsSinceAndLimitAndJudgesTheAnswer) {
  FakeCloud service;
  const LocalEndpoints at{"127.0.0.1", service.port(), testing::free_port()};
  service.answer("/v1/diagnostics", FakeAnswer::json(R"({"events":[],"queues":{},"sessions":[]})"));
  const DiagnosticsReport ok = fetch_diagnostics(2.0, 7, 25, at);
  EXPECT_TRUE(ok.ok);
  EXPECT_EQ(ok.data, Json::parse(R"({"events":[],"queues":{},"sessions":[]})"));
  // Stops the test before front() is called on an empty list.
  ASSERT_EQ(service.requests_to("/v1/diagnostics").size(), 1u);
  EXPECT_EQ(service.requests_to("/v1/diagnostics").front().query, "since=7&limit=25");

  // Well-formed JSON of the wrong kind is not ok and leaves data an empty object, without an error
  // key; the 503 below does give one.
  service.answer("/v1/diagnostics", FakeAnswer::json("[]"));
  const DiagnosticsReport list = fetch_diagnostics(2.0, 0, 100, at);
  EXPECT_FALSE(list.ok);
  EXPECT_EQ(list.data, Json::object());

  service.answer("/v1/diagnostics", FakeAnswer::json("{}", 503));
  const DiagnosticsReport failed = fetch_diagnostics(2.0, 0, 100, at);
  EXPECT_FALSE(failed.ok);
  EXPECT_TRUE(failed.data.contains("error"));
  EXPECT_EQ(failed.data.size(), 1u);
}

TEST(StartBridge, AHealthyServiceIsLeftAloneAndAMissingVersionShowsAsQuestionMark) {
  testing::LauncherEnv env;
  FakeCloud service;
  service.answer("/health", FakeAnswer::json(R"({"status":"ok"})"));
  const ActionResult result = start_bridge({"127.0.0.1", service.port(), testing::free_port()});
  EXPECT_TRUE(result.ok);
  EXPECT_EQ(result.message, "服务已在运行 (v?)");
  // No pid file in the install directory shows that the call ended at the health check.
  EXPECT_FALSE(std::filesystem::exists(env.install_dir() / "bridge.pid"));
}

}  // namespace
}  // namespace korvane::launcher
