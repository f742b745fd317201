/*
 * Decides which of the two roles the launcher runs in and gives the matching window title. Sources
 * are tried from the most explicit to the least, and a value that names no role is passed over
 * rather than reported, so the search falls through to the next source and ends at follower.
 */
#include "launcher/core/desktop/roles.h"

#include <optional>

#include "common/strings.h"
#include "platform/environment.h"
#include "platform/text_path.h"

namespace korvane::launcher {

namespace {

constexpr std::string_view ROLE_ARGUMENT = "--role=";

// A role named from outside: the two roles and the manager's other names.
std::optional<std::string> named_role(std::string_view value) {
  const std::string name = common::to_lower_ascii(common::trim(value));
  if (name == "master" || name == "admin" || name == "signal")
    return std::string(ROLE_MANAGER);
  if (name == ROLE_FOLLOWER || name == ROLE_MANAGER)
    return name;
  return std::nullopt;
}

}  // namespace

std::string resolve_launcher_role(const std::vector<std::string>& args,
                                  const std::filesystem::path& executable) {
  for (const std::string& arg : args) {
    if (!arg.starts_with(ROLE_ARGUMENT))
      continue;
    // An unknown value does not end the loop: with "--role=guest" and then "--role= Admin ", the
    // second is trimmed, lowered and gives manager.
    if (auto role = named_role(std::string_view(arg).substr(ROLE_ARGUMENT.size())))
      return *role;
  }
  if (auto value = platform::current_environment().get(ROLE_ENV_VARIABLE)) {
    if (auto role = named_role(*value))
      return *role;
  }
  const std::string name = common::to_lower_ascii(platform::path_to_utf8(executable.filename()));
  // A part of the name is enough, so "Korvane-Admin.exe" gives manager.
  for (std::string_view word : {"manager", "master", "admin"}) {
    if (name.find(word) != std::string::npos)
      return std::string(ROLE_MANAGER);
  }
  return std::string(ROLE_FOLLOWER);
}

std::string role_title(std::string_view role) {
  return role == ROLE_MANAGER ? "Korvane" : "Korvane · 跟单端";
}

}  // namespace korvane::launcher
