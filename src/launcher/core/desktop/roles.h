#pragma once

#include <array>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/folders.h"
#include "platform/process.h"

// The launcher's two roles: the follower launcher that is shipped, and the manager launcher
// that also handles master EAs.
namespace korvane::launcher {

inline constexpr std::string_view ROLE_FOLLOWER = "follower";
inline constexpr std::string_view ROLE_MANAGER = "manager";
inline constexpr std::array<std::string_view, 2> VALID_ROLES = {ROLE_FOLLOWER, ROLE_MANAGER};

inline constexpr std::string_view ROLE_ENV_VARIABLE = "KORVANE_LAUNCHER_ROLE";

// The first "--role=" argument naming a role, else KORVANE_LAUNCHER_ROLE, else the executable's
// file name, else follower.
std::string resolve_launcher_role(
    const std::vector<std::string>& args = platform::program_arguments(),
    const std::filesystem::path& executable = platform::executable_path());

// The window title of the role; any role but manager counts as follower.
std::string role_title(std::string_view role);

}  // namespace korvane::launcher
