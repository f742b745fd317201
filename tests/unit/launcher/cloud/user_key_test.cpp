// The configured key as the settings dialog reads and saves it, and the guest flag of the key line.
#include "launcher/core/cloud/user_key.h"

#include <gtest/gtest.h>

#include "common/config.h"
#include "support/launcher_env.h"

namespace korvane::launcher {
namespace {

TEST(StoredUserKey, TheStoredTextUntrimmedAndTheGuestFlag) {
  struct Case {
    Json stored;
    Json guest;
    const char* key;
    bool is_guest;
  };
  // A null or false key reads as empty and a number as its digits, so 1234 gives "1234". The guest
  // flag goes by truthiness: true, 1 and "yes" set it; false, null and "" do not.
  const Case cases[] = {
      {" K-1 ", true, " K-1 ", true}, {"0000", false, "0000", false}, {nullptr, 1, "", true},
      {false, "yes", "", true},       {1234, nullptr, "1234", false}, {"K", "", "K", false},
  };
  for (const Case& c : cases) {
    // A new environment for each row keeps the configuration of the row before out of this one.
    testing::LauncherEnv env;
    ASSERT_TRUE(common::save_bridge_config({{"user_key", c.stored}, {"is_guest", c.guest}}));
    const auto key = stored_user_key();
    ASSERT_TRUE(key) << key.error();
    EXPECT_EQ(*key, c.key) << c.stored.dump();
    EXPECT_EQ(configured_as_guest(), c.is_guest) << c.guest.dump();
  }
}

TEST(StoredUserKey, SavingOnesOwnKeyEndsTheGuestKeyAndKeepsTheRest) {
  testing::LauncherEnv env;
  // The address is there to show that saving a key leaves unrelated settings alone.
  ASSERT_TRUE(common::save_bridge_config(
      {{"user_key", "G-1"}, {"is_guest", true}, {"cloud_url", "https://example.test/"}}));
  ASSERT_TRUE(configured_as_guest());
  ASSERT_TRUE(save_own_user_key(" MINE "));
  EXPECT_EQ(stored_user_key().value(), " MINE ");
  // The file keeps the blanks as typed; bridge_user_key trims them when it reads.
  EXPECT_EQ(bridge_user_key(), "MINE");
  EXPECT_FALSE(configured_as_guest());
  EXPECT_EQ(common::load_bridge_config().value()["cloud_url"], "https://example.test/");
}

TEST(StoredUserKey, AnUnusableInstallFolderFailsTheReadAndTheSave) {
  testing::LauncherEnv env;
  // The install folder cannot be made below a file.
  testing::write_file(env.root() / "blocked", "");
  testing::ScopedEnv blocked("LOCALAPPDATA", (env.root() / "blocked").c_str());
  EXPECT_FALSE(stored_user_key());
  EXPECT_FALSE(save_own_user_key("K"));
  // This one returns a plain bool and cannot report the failure, so an unreadable configuration
  // counts as not a guest.
  EXPECT_FALSE(configured_as_guest());
}

}  // namespace
}  // namespace korvane::launcher
