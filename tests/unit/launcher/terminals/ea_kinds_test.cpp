// Which texts are EA kinds, and which kinds each launcher role installs and reinstalls.
#include "launcher/core/terminals/ea_kinds.h"

#include <gtest/gtest.h>

#include "launcher/core/update/update_check.h"

namespace korvane::launcher {
namespace {

using Kinds = std::vector<std::string>;

TEST(EaKinds, ExactlyMasterAndFollower) {
  for (const char* kind : {"master", "follower"})
    EXPECT_TRUE(is_ea_kind(kind)) << kind;
  // The comparison is exact: a capital letter, a leading blank or a longer word is enough to be
  // refused.
  for (const char* other : {"", "Master", " follower", "manager", "followers"})
    EXPECT_FALSE(is_ea_kind(other)) << other;
}

TEST(EaKinds, WhatEachRoleInstalls) {
  EXPECT_EQ(ea_kinds_for_role("manager"), (Kinds{"master", "follower"}));
  // Any of these roles other than "manager" gets the follower set, including the empty text and
  // "master", which is a kind and not a role.
  for (const char* role : {"follower", "", "Manager", "master"})
    EXPECT_EQ(ea_kinds_for_role(role), Kinds{"follower"}) << role;
  struct Case {
    const char* role;
    Kinds given;
    Kinds kept;
  };
  // The overload with a list filters it by role and keeps the given order and duplicates, so the
  // follower stays twice in the first case.
  const Case cases[] = {
      {"manager", {"follower", "bogus", "master", "follower"}, {"follower", "master", "follower"}},
      {"follower", {"master", "follower", "Follower"}, {"follower"}},
      {"follower", {"master"}, {}},
      {"manager", {}, {}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ea_kinds_for_role(c.given, c.role), c.kept) << c.role;
}

TEST(EaKinds, WhatAnUpdateAsksARoleToReinstall) {
  struct Case {
    const char* role;
    Kinds listed;
    bool requires_reinstall;
    Kinds kinds;
  };
  // The listed kinds are first cut down to those the role may install. If none remain, the flag
  // decides: with it the role's full set is used, without it nothing is reinstalled.
  const Case cases[] = {
      {"manager", {"master"}, false, {"master"}},
      {"manager", {}, true, {"master", "follower"}},
      {"follower", {}, true, {"follower"}},
      // Only the other role's EA changed: the follower launcher still reinstalls its own.
      {"follower", {"master"}, true, {"follower"}},
      {"follower", {"master"}, false, {}},
      {"manager", {}, false, {}},
  };
  for (const Case& c : cases) {
    UpdateInfo info;
    info.ea_reinstall_kinds = c.listed;
    info.requires_ea_reinstall = c.requires_reinstall;
    // The role and the flag together identify the case in a failure message, as these cases have
    // no name.
    EXPECT_EQ(ea_reinstall_kinds(info, c.role), c.kinds) << c.role << " " << c.requires_reinstall;
  }
}

}  // namespace
}  // namespace korvane::launcher
