/*
 * Reduces a launcher role to one of two update roles and builds the matching download address.
 */
#include "launcher/core/update/update_role.h"

#include "common/strings.h"
#include "launcher/core/desktop/roles.h"

namespace korvane::launcher {

std::string update_role(std::optional<std::string_view> launcher_role) {
  if (!launcher_role)
    return std::string(ROLE_MANAGER);
  const std::string role = common::to_lower_ascii(common::trim(*launcher_role));
  // " Follower " gives follower; "admin" or an empty text gives manager.
  return role == ROLE_FOLLOWER ? std::string(ROLE_FOLLOWER) : std::string(ROLE_MANAGER);
}

std::string default_download_url(std::string_view base_url, std::string_view role) {
  // Compares exactly, so pass a role already normalized by update_role.
  return std::string(base_url) + "api/installer/download/" +
         std::string(role == ROLE_FOLLOWER ? ROLE_FOLLOWER : ROLE_MANAGER);
}

}  // namespace korvane::launcher
