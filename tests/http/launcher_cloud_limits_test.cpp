// A cloud that answers without end, or trickles its answer a byte at a time: every exchange of
// the launcher library fails clearly, at its answer cap or by its whole-exchange deadline.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/config.h"
#include "launcher/core/cloud/notice.h"
#include "launcher/core/cloud/user_key.h"
#include "launcher/core/update/installer_download.h"
#include "launcher/core/update/update_check.h"
#include "support/fake_cloud.h"
#include "support/launcher_env.h"

namespace korvane::launcher {
namespace {

using testing::FakeAnswer;
using testing::FakeCloud;

// Time-outs of the tests: each wait for data may take longer than the trickle's pause, so only
// the deadline can end a trickled exchange.
constexpr double WAIT_SECONDS = 5;
constexpr double DEADLINE_SECONDS = 2;

class CloudLimitsTest : public ::testing::Test {
 protected:
  testing::LauncherEnv env;
  FakeCloud cloud;

  void SetUp() override { ASSERT_TRUE(common::save_bridge_config({{"cloud_url", cloud.url()}})); }

  // One exchange: where it asks, how large its answer may be, the two ends of a successful
  // answer (filled with "x" between them to any size), and how to run it: nothing on success,
  // else the failure's text ("" when the operation tells no reason).
  struct Exchange {
    const char* name;
    const char* path;
    std::size_t cap;
    std::string head;
    std::string tail;
    std::function<std::optional<std::string>(double timeout, double deadline)> run;

    std::string answer_of(std::size_t size) const {
      return head + std::string(size - head.size() - tail.size(), 'x') + tail;
    }
  };

  std::vector<Exchange> exchanges() {
    return {
        {"notice", "/api/launcher/notice", MAX_NOTICE_ANSWER_BYTES, R"({"text":"hello","pad":")",
         R"("})",
         [](double timeout, double deadline) -> std::optional<std::string> {
           if (fetch_launcher_notice(timeout, deadline).ok)
             return std::nullopt;
           return "";
         }},
        {"guest key", "/api/auth/guest-provision", MAX_PROVISION_ANSWER_BYTES,
         R"({"status":"success","user_key":"G","pad":")", R"("})",
         [](double timeout, double deadline) -> std::optional<std::string> {
           EXPECT_TRUE(common::save_bridge_config({{"user_key", ""}}));
           auto key = ensure_guest_user_key(timeout, deadline);
           if (key)
             return std::nullopt;
           EXPECT_EQ(common::load_bridge_config()->value("user_key", "?"), "");
           return key.error();
         }},
        {"update check", "/api/version/bridge", MAX_UPDATE_ANSWER_BYTES,
         R"({"status":"success","latest_version":"9.9.9","pad":")", R"("})",
         [](double timeout, double deadline) {
           return check_bridge_update(timeout, "follower", {}, deadline).error;
         }},
    };
  }
};

TEST_F(CloudLimitsTest, EachAnswerIsTakenUpToItsCapAndRefusedPastIt) {
  for (const Exchange& x : exchanges()) {
    for (const std::size_t size : {x.cap, x.cap + 1}) {
      cloud.answer(x.path, FakeAnswer::json(x.answer_of(size)));
      const auto failure = x.run(WAIT_SECONDS, DEADLINE_SECONDS);
      EXPECT_EQ(failure.has_value(), size > x.cap)
          << x.name << " " << size << ": " << failure.value_or("");
    }
  }
}

TEST_F(CloudLimitsTest, AnEndlessAnswerFailsAtTheCap) {
  for (const Exchange& x : exchanges()) {
    // 1 GiB of a well-formed answer, chunked: nothing announces the size, so the client must
    // stop as it arrives.
    FakeAnswer endless;
    endless.pieces = {x.head, std::string(64 * 1024, 'x'), x.tail};
    endless.piece_repeats = {1, 16 * 1024, 1};
    endless.chunked = true;
    cloud.answer(x.path, endless);
    const auto failure = x.run(WAIT_SECONDS, 60);
    ASSERT_TRUE(failure.has_value()) << x.name;
    if (!failure->empty()) {
      EXPECT_NE(failure->find("larger than " + std::to_string(x.cap) + " bytes"), std::string::npos)
          << x.name << ": " << *failure;
    }
  }
}

// A byte every half second, well within each wait for data, would without the deadline bring the
// whole answer, and the exchange would succeed after about 15 s.
TEST_F(CloudLimitsTest, ATrickledAnswerEndsAtTheDeadline) {
  std::vector<Exchange> all = exchanges();
  all.push_back({"installer download", "/installer", 0, "MZ", "",
                 [this](double timeout, double deadline) -> std::optional<std::string> {
                   DownloadLimits limits;
                   limits.deadline_seconds = deadline;
                   auto got = download_installer_update("follower", cloud.url("installer"), {},
                                                        timeout, limits);
                   if (got)
                     return std::nullopt;
                   return got.error();
                 }});
  for (const Exchange& x : all) {
    // All but the last 30 bytes at once, then one every half second.
    const std::string body = x.answer_of(2048);
    FakeAnswer trickle;
    trickle.pieces = {body.substr(0, body.size() - 30)};
    for (std::size_t i = body.size() - 30; i < body.size(); ++i)
      trickle.pieces.push_back(body.substr(i, 1));
    trickle.piece_delay = std::chrono::milliseconds(500);
    cloud.answer(x.path, trickle);
    const auto failure = x.run(WAIT_SECONDS, DEADLINE_SECONDS);
    ASSERT_TRUE(failure.has_value()) << x.name;
    if (!failure->empty()) {
      const std::string said =
          "took longer than " + std::to_string(static_cast<int>(DEADLINE_SECONDS * 1000)) + " ms";
      EXPECT_NE(failure->find(said), std::string::npos) << x.name << ": " << *failure;
    }
  }
}

}  // namespace
}  // namespace korvane::launcher
