#pragma once

#include <string>
#include <string_view>
#include <vector>

// The two kinds of EA, and which of them a launcher role installs.
namespace korvane::launcher {

inline constexpr std::string_view EA_KIND_FOLLOWER = "follower";
inline constexpr std::string_view EA_KIND_MASTER = "master";

// Exactly "master" or "follower".
bool is_ea_kind(std::string_view kind);

// The kinds a launcher of the role installs, master first: both for the manager, the follower
// EA alone for every other role.
std::vector<std::string> ea_kinds_for_role(std::string_view role);

// `kinds` without the texts that are no EA kind or that the role does not install; order and
// repeats kept.
std::vector<std::string> ea_kinds_for_role(std::vector<std::string> kinds, std::string_view role);

}  // namespace korvane::launcher
