// Guest-key provisioning, the cloud base URL and the launcher notice against the fake cloud.
#include <gtest/gtest.h>

#include <regex>

#include "common/config.h"
#include "launcher/core/cloud/notice.h"
#include "launcher/core/cloud/user_key.h"
#include "support/fake_cloud.h"
#include "support/launcher_env.h"
#include "support/ports.h"

namespace korvane::launcher {
namespace {

namespace fs = std::filesystem;
using testing::FakeAnswer;
using testing::FakeCloud;
using testing::read_file;

constexpr const char* PROVISION_PATH = "/api/auth/guest-provision";

// Each test gets its own launcher environment and fake cloud. The environment is declared first,
// so it is built before the cloud and outlives it.
class CloudTest : public ::testing::Test {
 protected:
  testing::LauncherEnv env;
  FakeCloud cloud;

  // Points the stored cloud address at the fake before the test body runs. Later saves name only
  // the keys they change, and requests still reach the fake, so a save merges into the stored
  // config.
  void SetUp() override { save({{"cloud_url", cloud.url()}}); }
  // An ASSERT needs a void function and leaves only that function: when a save fails, the test is
  // marked failed but its body goes on.
  static void save(const Json& update) { ASSERT_TRUE(common::save_bridge_config(update)); }
  // Reads the stored config anew at each call, so a check sees what the launcher has saved since,
  // not an earlier copy.
  static Json config() { return common::load_bridge_config().value(); }
};

// Matches the whole text, lower-case hex only. The third group must start with 4 (the version) and
// the fourth with 8, 9, a or b (the variant), so a UUID of another version fails.
bool is_uuid4(const std::string& text) {
  static const std::regex pattern(
      "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  return std::regex_match(text, pattern);
}

// The key on success, the sentence for the user on failure.
std::string text_of(const Result<std::string>& result) {
  // The text alone does not tell success from failure, so tests check ok() as well.
  return result ? *result : result.error();
}

TEST_F(CloudTest, ProvisioningSendsTheInstallIdAndSavesTheKey) {
  save({{"install_id", "install-0001"}});
  // Upper-case status and a padded key in one answer: the status is compared without regard to
  // case, and the key must come back, be saved and be mirrored without its spaces.
  cloud.answer(PROVISION_PATH,
               FakeAnswer::json(R"({"status":"SUCCESS","data":{"user_key":" GUEST-1 "}})"));

  const Result<std::string> result = ensure_guest_user_key();
  ASSERT_TRUE(result.ok()) << text_of(result);
  EXPECT_EQ(text_of(result), "GUEST-1");

  const auto sent = cloud.requests_to(PROVISION_PATH);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "POST");
  // Compared as raw text, so the space after the colon counts too. The 12-character id meets the
  // minimum of eight and is sent as stored.
  EXPECT_EQ(sent[0].body, R"({"install_id": "install-0001"})");
  EXPECT_EQ(sent[0].header("User-Agent"), "KorvaneLauncher/1.2.20");
  EXPECT_EQ(sent[0].header("Content-Type"), "application/json");

  const Json saved = config();
  EXPECT_EQ(saved["user_key"], "GUEST-1");
  EXPECT_EQ(saved["install_id"], "install-0001");
  EXPECT_EQ(saved["is_guest"], true);
  // The mirror file holds the key alone, ended by CR LF.
  EXPECT_EQ(read_file(env.mirror_file()), "GUEST-1\r\n");
}

TEST_F(CloudTest, EveryAnswerForm) {
  // 27 characters of head, 300 of x and 2 of tail make 329. With no "message" the answer itself is
  // shown, cut to 200: the head and 173 x. All of it is ASCII, so bytes and characters agree here.
  const std::string long_text = R"({"status":"fail","detail":")" + std::string(300, 'x') + "\"}";
  struct Case {
    const char* name;
    FakeAnswer answer;
    bool ok;
    std::string message;  // on failure the whole text; "*" after the prefix: any reason
  };
  // An object under "data" is the only place searched for the key, even when it is empty, so K4 at
  // the top is not found. A "data" of another type is ignored and the top level is read, which
  // gives K3.
  const Case cases[] = {
      {"key inside data", FakeAnswer::json(R"({"status":"success","data":{"user_key":"K1"}})"),
       true, "K1"},
      {"key at the top", FakeAnswer::json(R"({"status":"Success","user_key":"K2"})"), true, "K2"},
      {"data not an object", FakeAnswer::json(R"({"status":"success","data":[],"user_key":"K3"})"),
       true, "K3"},
      {"data object without key",
       FakeAnswer::json(R"({"status":"success","data":{},"user_key":"K4"})"), false,
       "需联网完成首次登记：服务器未返回 User Key"},
      {"success without key", FakeAnswer::json(R"({"status":"success","user_key":"  "})"), false,
       "需联网完成首次登记：服务器未返回 User Key"},
      {"empty answer", FakeAnswer::json(""), false, "需联网完成首次登记：客人申领失败"},
      {"cloud's message", FakeAnswer::json(R"({"status":"error","message":"名额已满"})"), false,
       "需联网完成首次登记：名额已满"},
      {"no message: the answer text", FakeAnswer::json(R"({"status":"error"})"), false,
       R"(需联网完成首次登记：{"status":"error"})"},
      {"answer text cut at 200 characters", FakeAnswer::json(long_text), false,
       "需联网完成首次登记：" + long_text.substr(0, 200)},
      {"error status", FakeAnswer::json(R"({"status":"error","message":"hidden"})", 500), false,
       "需联网完成首次登记：HTTP 500"},
      {"not JSON", FakeAnswer::text("<html>busy</html>"), false, "需联网完成首次登记：*"},
      {"not an object", FakeAnswer::json(R"(["success"])"), false, "需联网完成首次登记：*"},
  };
  for (const Case& c : cases) {
    // A key left by an earlier case would be returned without asking the cloud, so it is cleared
    // each time. Resetting is_guest lets the check below show that a failure did not set it.
    save({{"user_key", ""}, {"is_guest", false}});
    cloud.answer(PROVISION_PATH, c.answer);
    const Result<std::string> result = ensure_guest_user_key();
    EXPECT_EQ(result.ok(), c.ok) << c.name << ": " << text_of(result);
    // The reason for an unusable answer is not fixed here: the text must start with the prefix and
    // have something after it.
    if (c.message.ends_with('*')) {
      const std::string prefix = c.message.substr(0, c.message.size() - 1);
      EXPECT_TRUE(text_of(result).starts_with(prefix)) << c.name << ": " << text_of(result);
      EXPECT_GT(text_of(result).size(), prefix.size()) << c.name;
    } else {
      EXPECT_EQ(text_of(result), c.message) << c.name;
    }
    // A failed exchange must leave the config as it was, so that the next call asks again.
    if (!c.ok) {
      EXPECT_EQ(config()["user_key"], "") << c.name;
      EXPECT_EQ(config()["is_guest"], false) << c.name;
    }
  }
}

// The service refuses an EA whose key passes its 256-byte field bound, so such a key is of no use
// and, stored, would be sent by every EA for good.
TEST_F(CloudTest, AGuestKeyPastTheServicesFieldBoundIsRefusedAndNotSaved) {
  // The bound itself still fits; one byte more is refused.
  for (const size_t length : {common::MAX_USER_KEY_BYTES, common::MAX_USER_KEY_BYTES + 1}) {
    save({{"user_key", ""}, {"is_guest", false}});
    // Removed after the save, because saving the config can itself write the mirror. Without this,
    // the file from the accepted key would still exist in the refused round and the check on it
    // would fail.
    fs::remove(env.mirror_file());
    const std::string key(length, 'k');
    cloud.answer(PROVISION_PATH,
                 FakeAnswer::json(R"({"status":"success","user_key":")" + key + "\"}"));
    const Result<std::string> result = ensure_guest_user_key();
    const bool fits = length <= common::MAX_USER_KEY_BYTES;
    EXPECT_EQ(result.ok(), fits) << length << ": " << text_of(result);
    EXPECT_EQ(config()["user_key"], fits ? key : "") << length;
    EXPECT_EQ(config()["is_guest"], fits) << length;
    EXPECT_EQ(fs::exists(env.mirror_file()), fits) << length;
    if (!fits) {
      EXPECT_EQ(text_of(result), "需联网完成首次登记：服务器返回的 User Key 过长（超过 256 字节）");
    }
  }
}

TEST_F(CloudTest, AGuestKeyInAHomeWithoutWineMakesNoPrefix) {
  // With APPDATA out of the way, the mirror's folder is looked for in a Wine prefix under the home
  // directory.
  testing::ScopedEnv no_appdata("APPDATA", nullptr);
  const fs::path home = env.root() / "home";
  cloud.answer(PROVISION_PATH, FakeAnswer::json(R"({"status":"success","user_key":"GUEST-7"})"));

  const Result<std::string> key = ensure_guest_user_key();
  ASSERT_TRUE(key.ok()) << text_of(key);
  EXPECT_EQ(config()["user_key"], "GUEST-7");
  // Having nowhere to put the mirror is no failure: the key is still saved, and nothing at all is
  // created in the home directory.
  EXPECT_FALSE(fs::exists(home / ".wine"));
  EXPECT_TRUE(fs::is_empty(home));
  EXPECT_EQ(user_key_mirror_note(),
            "未找到 Wine 前缀，未写入 Korvane_userkey.txt（EA 将通过 /v1/local_config 获取 Key）");

  // Once Wine has made its prefix, the next save of the key reaches it.
  fs::create_directories(home / ".wine" / "drive_c");
  // The value is the one already stored, so the mirror must be written on a save even when the key
  // has not changed.
  save({{"user_key", "GUEST-7"}});
  EXPECT_EQ(user_key_mirror_note(), std::nullopt);
  const auto dirs = common::metaquotes_common_files_dirs();
  ASSERT_EQ(dirs.size(), 1u);
  EXPECT_EQ(read_file(dirs[0] / "Korvane_userkey.txt"), "GUEST-7\r\n");
}

TEST_F(CloudTest, AnUnreachableCloudFailsWithTheClientsReason) {
  // Nothing listens on a port just found free, so the connection itself fails.
  save({{"cloud_url", "http://127.0.0.1:" + std::to_string(testing::free_port()) + "/"}});
  const Result<std::string> result = ensure_guest_user_key(2.0);
  EXPECT_FALSE(result.ok());
  EXPECT_TRUE(text_of(result).starts_with("需联网完成首次登记：")) << text_of(result);
  EXPECT_GT(text_of(result).size(), std::string("需联网完成首次登记：").size());
}

TEST_F(CloudTest, ASetKeyIsReturnedTrimmedWithoutAsking) {
  save({{"user_key", "  MINE  "}});
  const Result<std::string> result = ensure_guest_user_key();
  EXPECT_TRUE(result.ok());
  EXPECT_EQ(text_of(result), "MINE");
  // No request to any path, not just none to the provisioning one.
  EXPECT_TRUE(cloud.requests().empty());
}

TEST_F(CloudTest, ThePlaceholderKeyIsProvisionedLikeNone) {
  save({{"user_key", "0000"}, {"install_id", "install-0002"}});
  // Reading the key gives the placeholder as stored; only the provisioning step treats it as
  // missing.
  EXPECT_EQ(bridge_user_key(), "0000");
  cloud.answer(PROVISION_PATH, FakeAnswer::json(R"({"status":"success","user_key":"K"})"));
  EXPECT_EQ(*ensure_guest_user_key(), "K");
  EXPECT_EQ(cloud.requests_to(PROVISION_PATH).size(), 1u);
}

TEST_F(CloudTest, InstallIdsShorterThanEightCharactersAreReplacedBeforeTheRequest) {
  struct Case {
    const char* stored;
    bool kept;
  };
  // Length is counted in characters after trimming: "  abcdefg  " has 11 characters but only 7
  // count, and seven Chinese characters are too few despite their 21 bytes.
  const Case cases[] = {
      {"abcdefg", false},         {"abcdefgh", true},
      {"  abcdefg  ", false},     {"安装编号一二三", false},  // 7 characters in 21 bytes
      {"安装编号一二三四", true},                             // 8 characters, sent as \u escapes
  };
  // A refusal in each round shows that the id's fate does not depend on getting a key.
  cloud.answer(PROVISION_PATH, FakeAnswer::json(R"({"status":"error","message":"no"})"));
  for (const Case& c : cases) {
    save({{"user_key", ""}, {"install_id", c.stored}});
    // The fake keeps the requests of earlier rounds, so the count before the call is what shows
    // that exactly one was added.
    const std::size_t before = cloud.requests_to(PROVISION_PATH).size();
    EXPECT_FALSE(ensure_guest_user_key().ok());
    const auto sent = cloud.requests_to(PROVISION_PATH);
    ASSERT_EQ(sent.size(), before + 1) << c.stored;
    const Json body = Json::parse(sent.back().body);
    const std::string id = body["install_id"];
    if (c.kept) {
      EXPECT_EQ(id, c.stored);
    } else {
      EXPECT_TRUE(is_uuid4(id)) << c.stored << " -> " << id;
    }
    // The bytes are read as unsigned: where char is signed, a byte of 0x80 or more would be
    // negative and pass the comparison.
    for (unsigned char ch : sent.back().body)
      EXPECT_LT(ch, 0x80) << "non-ASCII in the body";
    // Saved before the request, and kept after its failure.
    EXPECT_EQ(config()["install_id"], c.kept ? Json(c.stored) : Json(id)) << c.stored;
  }
  // Checks the escapes in the raw body of the last request, so the eight-character Chinese id must
  // stay last in the table.
  EXPECT_EQ(cloud.requests_to(PROVISION_PATH).back().body,
            R"({"install_id": "\u5b89\u88c5\u7f16\u53f7\u4e00\u4e8c\u4e09\u56db"})");
}

TEST_F(CloudTest, EnsureInstallIdCreatesOnceAndKeepsIt) {
  const auto first = ensure_install_id();
  ASSERT_TRUE(first);
  EXPECT_TRUE(is_uuid4(*first)) << *first;
  // The second call returns the first id, so it was stored and not made anew.
  EXPECT_EQ(ensure_install_id().value(), *first);
  EXPECT_NE(new_uuid4(), new_uuid4());
}

TEST(CloudBaseUrl, DefaultHostRaisedToHttpsAndOneTrailingSlash) {
  struct Case {
    Json cloud_url;  // null: the key is removed
    const char* expected;
  };
  const Case cases[] = {
      {"http://cloud.korvane.com", "https://cloud.korvane.com/"},
      {"http://cloud.korvane.com/api/", "https://cloud.korvane.com/api/"},
      {"  https://cloud.korvane.com  ", "https://cloud.korvane.com/"},
      {"http://cloud.korvane.com.example.net", "http://cloud.korvane.com.example.net/"},
      {"HTTP://cloud.korvane.com", "HTTP://cloud.korvane.com/"},
      {"http://other.example:8080", "http://other.example:8080/"},
      {"", "https://cloud.korvane.com/"},
      {42, "https://cloud.korvane.com/"},
      {false, "https://cloud.korvane.com/"},
      {nullptr, "https://cloud.korvane.com/"},
  };
  for (const Case& c : cases) {
    // A new environment for each case, so no setting from the case before remains.
    testing::LauncherEnv env;
    ASSERT_TRUE(common::save_bridge_config({{"cloud_url", c.cloud_url}}));
    EXPECT_EQ(cloud_base_url(), c.expected) << c.cloud_url.dump();
  }
}

TEST(BridgeUserKey, TrimmedTextOrEmpty) {
  struct Case {
    Json stored;
    const char* expected;
  };
  // A number is turned into its digits, while null and false count as no key. The placeholder is
  // passed through.
  const Case cases[] = {{" K ", "K"}, {"0000", "0000"}, {nullptr, ""}, {false, ""}, {1234, "1234"}};
  for (const Case& c : cases) {
    testing::LauncherEnv env;
    ASSERT_TRUE(common::save_bridge_config({{"user_key", c.stored}}));
    EXPECT_EQ(bridge_user_key(), c.expected) << c.stored.dump();
  }
}

TEST_F(CloudTest, NoticeAnswerForms) {
  struct Case {
    const char* name;
    FakeAnswer answer;
    Json expected;
  };
  // A failed notice has no "enabled" entry, unlike a successful one. Whole objects are compared,
  // so an extra entry would fail the test.
  const Json failure{{"ok", false}, {"text", ""}, {"updated_at", ""}};
  // A missing switch counts as on and 0 as off. Switching off blanks the text but keeps the stamp.
  // An empty answer is a success with no text, whereas provisioning treats it as a failure.
  const Case cases[] = {
      {"shown",
       FakeAnswer::json(R"({"enabled":true,"text":" 周末维护 ","updated_at":"t1"})"),
       {{"ok", true}, {"text", "周末维护"}, {"updated_at", "t1"}, {"enabled", true}}},
      {"switched off",
       FakeAnswer::json(R"({"enabled":false,"text":"hidden","updated_at":"t2"})"),
       {{"ok", true}, {"text", ""}, {"updated_at", "t2"}, {"enabled", false}}},
      {"off by zero",
       FakeAnswer::json(R"({"enabled":0,"text":"hidden"})"),
       {{"ok", true}, {"text", ""}, {"updated_at", ""}, {"enabled", false}}},
      {"no switch, blank text",
       FakeAnswer::json(R"({"text":"   "})"),
       {{"ok", true}, {"text", ""}, {"updated_at", ""}, {"enabled", true}}},
      {"numeric stamp",
       FakeAnswer::json(R"({"text":"a","updated_at":1700000000})"),
       {{"ok", true}, {"text", "a"}, {"updated_at", "1700000000"}, {"enabled", true}}},
      {"empty answer",
       FakeAnswer::json(""),
       {{"ok", true}, {"text", ""}, {"updated_at", ""}, {"enabled", true}}},
      {"a list", FakeAnswer::json(R"([{"text":"a"}])"), failure},
      {"not JSON", FakeAnswer::text("oops"), failure},
      {"error status", FakeAnswer::json(R"({"text":"a"})", 502), failure},
  };
  for (const Case& c : cases) {
    cloud.answer("/api/launcher/notice", c.answer);
    EXPECT_EQ(fetch_launcher_notice().to_json(), c.expected) << c.name;
  }
  const auto sent = cloud.requests_to("/api/launcher/notice");
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.front().method, "GET");
  EXPECT_EQ(sent.front().header("User-Agent"), "KorvaneLauncher/1.2.20");
}

TEST_F(CloudTest, NoticeUrlDropsEveryTrailingSlashAndAnUnreachableCloudFails) {
  // The fake is asked at the plain path below, so slashes left over from the base address would
  // make the request miss its answer.
  save({{"cloud_url", cloud.url() + "//"}});
  cloud.answer("/api/launcher/notice", FakeAnswer::json(R"({"text":"a"})"));
  EXPECT_TRUE(fetch_launcher_notice().ok);
  EXPECT_EQ(cloud.requests_to("/api/launcher/notice").size(), 1u);

  save({{"cloud_url", "http://127.0.0.1:" + std::to_string(testing::free_port())}});
  const LauncherNotice unreachable = fetch_launcher_notice(2.0);
  EXPECT_EQ(unreachable.to_json(), (Json{{"ok", false}, {"text", ""}, {"updated_at", ""}}));
}

}  // namespace
}  // namespace korvane::launcher
