#include "launcher/core/terminals/ea_kinds.h"

#include "launcher/core/desktop/roles.h"

namespace korvane::launcher {

bool is_ea_kind(std::string_view kind) {
  return kind == EA_KIND_MASTER || kind == EA_KIND_FOLLOWER;
}

std::vector<std::string> ea_kinds_for_role(std::string_view role) {
  if (role == ROLE_MANAGER)
    return {std::string(EA_KIND_MASTER), std::string(EA_KIND_FOLLOWER)};
  return {std::string(EA_KIND_FOLLOWER)};
}

std::vector<std::string> ea_kinds_for_role(std::vector<std::string> kinds, std::string_view role) {
  const bool manager = role == ROLE_MANAGER;
  std::erase_if(kinds, [manager](const std::string& kind) {
    return !is_ea_kind(kind) || (!manager && kind != EA_KIND_FOLLOWER);
  });
  return kinds;
}

}  // namespace korvane::launcher
