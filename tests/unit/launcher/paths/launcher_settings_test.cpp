// The footer's two web pages: shipped defaults, replaced by a non-blank configured text.
#include <gtest/gtest.h>

#include "common/config.h"
#include "launcher/core/paths/launcher_settings.h"
#include "support/launcher_env.h"

namespace korvane::launcher {
namespace {

struct LinkCase {
  const char* name;
  Json config;
  std::string admin;
  std::string ea_gen;
};

TEST(LauncherSettingsTest, FooterLinksFollowTheirOwnKeysOnly) {
  const std::string default_admin(DEFAULT_ADMIN_URL);
  const std::string default_ea_gen(DEFAULT_EA_GEN_URL);
  EXPECT_EQ(default_admin, "https://cloud.korvane.com/");
  EXPECT_EQ(default_ea_gen.back(), 'r');  // no trailing slash
  const LinkCase cases[] = {
      {"defaults", Json::object(), default_admin, default_ea_gen},
      // The cloud address moves the service, not the admin console.
      {"cloud url", {{"cloud_url", "https://other.example/"}}, default_admin, default_ea_gen},
      {"configured",
       {{"admin_url", " https://admin.example/ "}, {"ea_gen_url", "https://gen.example/ea"}},
       "https://admin.example/",
       "https://gen.example/ea"},
      {"blank or not text",
       {{"admin_url", "  "}, {"ea_gen_url", 7}},
       default_admin,
       default_ea_gen},
  };
  for (const LinkCase& c : cases) {
    testing::LauncherEnv env;
    ASSERT_TRUE(common::save_bridge_config(c.config).ok()) << c.name;
    EXPECT_EQ(admin_url(), c.admin) << c.name;
    EXPECT_EQ(ea_gen_url(), c.ea_gen) << c.name;
  }
}

}  // namespace
}  // namespace korvane::launcher
