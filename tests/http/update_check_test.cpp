/*
 * Runs the bridge update check against a fake cloud server and compares the UpdateInfo it returns,
 * or that record's JSON form, with expected values. The fixture points LOCALAPPDATA at a temporary
 * folder and keeps a configuration file there, which is how the address and the user key reach the
 * check. A test sets the server's answer first, then runs the check, then looks at the result or
 * at the request the server received. Most tests walk a table of cases against one fixture, so
 * each pass sets its own answer again.
 */
#include "launcher/core/update/update_check.h"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "support/fake_cloud.h"
#include "support/temp_dir.h"

namespace korvane::launcher {
namespace {
using testing::FakeAnswer;
using testing::FakeCloud;
using testing::ScopedEnv;
using testing::TempDir;

constexpr const char* VERSION_PATH = "/api/version/bridge";

class UpdateCheckTest : public ::testing::Test {
 protected:
  void SetUp() override { configure(""); }

  // An empty cloud_url stands for the fake cloud's address. Both values are written on each call,
  // so a call that gives only a key also points the check back at the fake cloud.
  void configure(const std::string& user_key, const std::string& cloud_url = "") {
    Json config{{"cloud_url", cloud_url.empty() ? cloud.url() : cloud_url}, {"user_key", user_key}};
    testing::write_file(home / "Korvane" / "Bridge" / "bridge_config.json", config.dump());
  }

  // Replaces the server's answer before checking, so the body given here is the one the check
  // reads. The callback stands in for asking a running bridge its version: it ignores its argument
  // and reports 1.2.19, which differs from the 1.2.20 of the program itself, so the two cannot be
  // mixed up unnoticed.
  UpdateInfo check(std::optional<std::string_view> role, const std::string& answer) {
    cloud.answer(VERSION_PATH, FakeAnswer::text(answer));
    return check_bridge_update(5, role, [](double) { return std::string("1.2.19"); });
  }

  // The record a failed check gives for the role, `error` aside.
  Json defaults(const std::string& role) const {
    Json expected = Json::parse(R"({"needs_update":false,"current_version":"1.2.20",
        "latest_version":"1.2.20","update_url":"","message":"","error":null,"role":"",
        "bridge_running_version":"1.2.19","changelog":null,"requires_ea_reinstall":false,
        "ea_reinstall_kinds":[],"channel":"stable"})");
    expected["role"] = role;
    // The address from cloud.url() already ends in a slash, so the path is joined without one. For
    // "manager" the result ends in /api/installer/download/manager.
    expected["update_url"] = cloud.url() + "api/installer/download/" + role;
    return expected;
  }

  // The order of these members matters: they are built from top to bottom, and local_app_data
  // reads home.path() in its initializer.
  TempDir home;
  ScopedEnv local_app_data{"LOCALAPPDATA", home.path().c_str()};
  FakeCloud cloud;
};

TEST_F(UpdateCheckTest, ASuccessfulAnswerFillsEveryField) {
  // Several fields differ between answer and record. needs_update is absent from the answer and
  // follows from 1.2.21 being newer; requires_ea_reinstall is sent as false but becomes true
  // because the kinds name the follower; " Beta " is trimmed and put in lower case; and message
  // wins over description.
  const UpdateInfo info = check("follower", R"({
      "status":"success","latest_version":"1.2.21","update_url":"https://dl.example/x.zip",
      "message":"修复若干问题","description":"ignored","current_version":"1.2.20-echo",
      "changelog":{"changes":["a","b"]},"ea_reinstall_kinds":["follower"],
      "requires_ea_reinstall":false,"channel":" Beta "})");
  EXPECT_EQ(update_info_to_json(info), Json::parse(R"({"needs_update":true,
      "current_version":"1.2.20-echo","latest_version":"1.2.21",
      "update_url":"https://dl.example/x.zip","message":"修复若干问题","error":null,
      "role":"follower","bridge_running_version":"1.2.19","changelog":{"changes":["a","b"]},
      "requires_ea_reinstall":true,"ea_reinstall_kinds":["follower"],"channel":"beta"})"));
}

TEST_F(UpdateCheckTest, TheQueryIsPercentEncodedAndCarriesTheKeyOnlyWhenSet) {
  struct Case {
    std::string user_key;
    std::optional<std::string_view> role;
    std::string query;
  };
  // A missing role, " Signal " and "viewer" are all sent as manager. The key loses its outer
  // blanks before encoding: 键 becomes its three UTF-8 bytes %E9%94%AE, the inner space %20 rather
  // than a plus sign, and the plus itself %2B, while ~_.-/ stay as they are.
  const std::array<Case, 4> cases = {{
      {"", "follower", "current_version=1.2.20&role=follower"},
      {"0000", std::nullopt, "current_version=1.2.20&role=manager&userKey=0000"},
      {"  键 a+b&c=d~_.-/  ", " Signal ",
       "current_version=1.2.20&role=manager&userKey=%E9%94%AE%20a%2Bb%26c%3Dd~_.-/"},
      {"k", "viewer", "current_version=1.2.20&role=manager&userKey=k"},
  }};
  for (const auto& c : cases) {
    configure(c.user_key);
    check(c.role, R"({"status":"success"})");
    const auto requests = cloud.requests_to(VERSION_PATH);
    ASSERT_FALSE(requests.empty());
    // The last request belongs to this pass; those of earlier passes may still be in the list.
    EXPECT_EQ(requests.back().query, c.query) << "key '" << c.user_key << "'";
    EXPECT_EQ(requests.back().method, "GET");
  }
}

TEST_F(UpdateCheckTest, RefusedOrUnusableAnswersLeaveTheDefaults) {
  struct Case {
    std::string name;
    FakeAnswer answer;
    std::optional<std::string> error;  // nothing: error must be null
  };
  // Only the exact word "success" is accepted, so "SUCCESS" leaves needs_update false although the
  // answer sets it. A refusal without a message and an empty body give no error, whereas a JSON
  // list does. With status 500 the body is not used, even when it says success.
  const std::array<Case, 6> cases = {{
      {"status error without message", FakeAnswer::json(R"({"status":"error"})"), std::nullopt},
      {"status error with message", FakeAnswer::json(R"({"status":"error","message":"维护中"})"),
       "维护中"},
      {"status in capitals", FakeAnswer::json(R"({"status":"SUCCESS","needs_update":true})"),
       std::nullopt},
      {"empty body", FakeAnswer::text(""), std::nullopt},
      {"an empty JSON list", FakeAnswer::json("[]"), "invalid response"},
      {"HTTP error status", FakeAnswer::json(R"({"status":"success"})", 500), "HTTP 500"},
  }};
  for (const auto& c : cases) {
    cloud.answer(VERSION_PATH, c.answer);
    // Called directly because check() would replace the prepared answer, and with it the HTTP
    // status, by a plain text one.
    const UpdateInfo info = check_bridge_update(5, "manager", [](double) { return "1.2.19"; });
    Json expected = defaults("manager");
    if (c.error)
      expected["error"] = *c.error;
    EXPECT_EQ(update_info_to_json(info), expected) << c.name;
  }
}

TEST_F(UpdateCheckTest, TransportFailuresSetAnErrorText) {
  configure("SECRET-KEY-42");
  cloud.answer(VERSION_PATH, FakeAnswer::text("<html>not json</html>"));
  // An empty callback is allowed: the running version is then the empty string, as expected below.
  const UpdateInfo garbled = check_bridge_update(5, "follower", {});
  ASSERT_TRUE(garbled.error.has_value());
  // The address is named without its query, which carries the user key.
  EXPECT_EQ(*garbled.error,
            "invalid JSON in the answer from " + cloud.url() + "api/version/bridge");
  EXPECT_EQ(garbled.error->find("SECRET-KEY-42"), std::string::npos);
  EXPECT_FALSE(garbled.needs_update);
  EXPECT_EQ(garbled.bridge_running_version, "");

  // Points the check at a loopback port where no server is expected, so connecting fails. The
  // default download address must then be built from this configured address, not from the fake
  // cloud's.
  configure("", "http://127.0.0.1:1/");
  const UpdateInfo offline = check_bridge_update(5, "follower", [](double) { return "1.2.19"; });
  ASSERT_TRUE(offline.error.has_value());
  EXPECT_FALSE(offline.error->empty());
  EXPECT_EQ(offline.bridge_running_version, "1.2.19");
  EXPECT_EQ(offline.update_url, "http://127.0.0.1:1/api/installer/download/follower");
}

TEST_F(UpdateCheckTest, RedirectsAreFollowed) {
  // The version 2.0 appears only in the second answer, so finding it in the result shows that the
  // redirect was followed.
  cloud.answer(VERSION_PATH, FakeAnswer::redirect(cloud.url("moved")));
  cloud.answer("/moved", FakeAnswer::json(R"({"status":"success","latest_version":"2.0"})"));
  const UpdateInfo info = check_bridge_update(5, "follower", {});
  EXPECT_EQ(info.error, std::nullopt);
  EXPECT_TRUE(info.needs_update);
  EXPECT_EQ(info.latest_version, "2.0");
}

TEST_F(UpdateCheckTest, VersionsAndNotes) {
  struct Case {
    std::string name;
    std::string answer;
    bool needs_update;
    std::string latest;
    std::string message;
    std::string update_url;  // "" means the role's default
  };
  // Versions compare number by number: 1.2.3 is older than 1.2.20 because 3 is less than 20,
  // although it sorts later as text. An extra fourth number counts as newer even when it is 0. A
  // leading v is ignored for comparing but kept in the result, and "beta" is newer only if
  // needs_update says so.
  const std::array<Case, 7> cases = {{
      {"older release", R"({"status":"success","latest_version":"1.2.3"})", false, "1.2.3", "", ""},
      {"a fourth number", R"({"status":"success","latest_version":"1.2.20.0"})", true, "1.2.20.0",
       "", ""},
      {"v prefix", R"({"status":"success","latest_version":"v1.2.21"})", true, "v1.2.21", "", ""},
      {"beta alone", R"({"status":"success","latest_version":"beta"})", false, "beta", "", ""},
      {"beta forced", R"({"status":"success","latest_version":"beta","needs_update":1})", true,
       "beta", "", ""},
      {"numbers and fallbacks",
       R"({"status":"success","latest_version":2,"update_url":"","message":"",
           "description":"说明"})",
       true, "2", "说明", ""},
      {"false values", R"({"status":"success","latest_version":null,"update_url":false})", false,
       "1.2.20", "", ""},
  }};
  for (const auto& c : cases) {
    const UpdateInfo info = check("follower", c.answer);
    EXPECT_EQ(info.error, std::nullopt) << c.name;
    EXPECT_EQ(info.needs_update, c.needs_update) << c.name;
    EXPECT_EQ(info.latest_version, c.latest) << c.name;
    EXPECT_EQ(info.message, c.message) << c.name;
    EXPECT_EQ(info.update_url, cloud.url() + "api/installer/download/follower") << c.name;
    EXPECT_EQ(info.current_version, "1.2.20") << c.name;
  }
}

TEST_F(UpdateCheckTest, ReinstallKindsPerRole) {
  struct Case {
    std::string role;
    std::string answer;
    std::vector<std::string> kinds;
    bool requires_reinstall;
  };
  // Kinds are trimmed, put in lower case and filtered by role, keeping order and duplicates: for a
  // manager, FOLLOWER, x, 1, master, follower gives follower, master, follower. An empty list with
  // the flag set is filled with all the role's kinds, but a list that filtering empties stays
  // empty while the flag still holds.
  const std::array<Case, 7> cases = {{
      {"follower", R"({"ea_reinstall_kinds":[" Master ","follower "]})", {"follower"}, true},
      {"follower", R"({"ea_reinstall_kinds":["master"],"requires_ea_reinstall":false})", {}, false},
      {"follower", R"({"ea_reinstall_kinds":["master"],"requires_ea_reinstall":true})", {}, true},
      {"follower", R"({"ea_reinstall_kinds":[],"requires_ea_reinstall":true})", {"follower"}, true},
      {"manager",
       R"({"ea_reinstall_kinds":[],"requires_ea_reinstall":true})",
       {"master", "follower"},
       true},
      {"manager",
       R"({"ea_reinstall_kinds":["FOLLOWER","x",1,"master","follower"]})",
       {"follower", "master", "follower"},
       true},
      {"manager", R"({"ea_reinstall_kinds":"master","requires_ea_reinstall":0})", {}, false},
  }};
  for (const auto& c : cases) {
    Json answer = Json::parse(c.answer);
    // Added to each case here, since an answer without a success status would leave the defaults.
    answer["status"] = "success";
    const UpdateInfo info = check(c.role, answer.dump());
    EXPECT_EQ(info.ea_reinstall_kinds, c.kinds) << c.role << " " << c.answer;
    EXPECT_EQ(info.requires_ea_reinstall, c.requires_reinstall) << c.role << " " << c.answer;
  }
}

TEST_F(UpdateCheckTest, ChannelAndChangelog) {
  struct Case {
    std::string answer;
    std::string channel;
    Json changelog;
  };
  // A blank or false channel falls back to stable. A changelog is kept only if it is an object: a
  // list becomes null, while an empty object stays an empty object.
  const std::array<Case, 4> cases = {{
      {R"({"channel":" Beta "})", "beta", nullptr},
      {R"({"channel":"   ","changelog":["a"]})", "stable", nullptr},
      {R"({"channel":false,"changelog":{}})", "stable", Json::object()},
      {R"({"changelog":{"changes":["x"]}})", "stable", Json::parse(R"({"changes":["x"]})")},
  }};
  for (const auto& c : cases) {
    Json answer = Json::parse(c.answer);
    answer["status"] = "success";
    const Json info = update_info_to_json(check("follower", answer.dump()));
    EXPECT_EQ(info["channel"], c.channel) << c.answer;
    EXPECT_EQ(info["changelog"], c.changelog) << c.answer;
  }
}

}  // namespace
}  // namespace korvane::launcher
