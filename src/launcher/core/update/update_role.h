#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace korvane::launcher {

// The role an update is looked up for: the launcher role trimmed and lower-cased, with "master",
// "admin" and "signal" meaning "manager"; anything but "follower" (a missing role included)
// gives "manager".
std::string update_role(std::optional<std::string_view> launcher_role);

// `base_url` (ending in "/") followed by the installer download path of the update role.
std::string default_download_url(std::string_view base_url, std::string_view role);

}  // namespace korvane::launcher
