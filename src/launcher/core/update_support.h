#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.h"
#include "common/version.h"

// What the update code needs from the install layout, the user-key readers and the roles. These
// belong with service control; they stand here until that module provides them.
namespace korvane::launcher {

inline constexpr std::string_view LOCAL_BRIDGE_VERSION = common::BRIDGE_VERSION;

inline constexpr std::string_view ROLE_FOLLOWER = "follower";
inline constexpr std::string_view ROLE_MANAGER = "manager";

inline constexpr std::string_view EA_KIND_FOLLOWER = "follower";
inline constexpr std::string_view EA_KIND_MASTER = "master";

// The install folder, created with its parents on every call; the configuration lives in it.
common::Result<std::filesystem::path> install_dir();

// The cloud base URL of the configuration (or the default), always ending in "/".
std::string cloud_base_url();

// The configured user key, trimmed; "" when none is set or the configuration cannot be read.
std::string bridge_user_key();

}  // namespace korvane::launcher
