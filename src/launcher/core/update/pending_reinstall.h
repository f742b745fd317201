#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"

// The marker that carries "these EAs must be reinstalled" across an update: the old launcher
// writes it before it starts the installer, the new one reads and clears it.
namespace korvane::launcher {

inline constexpr std::string_view PENDING_EA_REINSTALL_FILENAME = "pending_ea_reinstall.json";

// The marker's path in the install folder (which is created).
Result<std::filesystem::path> pending_ea_reinstall_path();

// Writes the marker with the kinds that are exactly "master" or "follower" (order and repeats
// kept), the version (LOCAL_BRIDGE_VERSION when none or empty) and the time; with no such kind
// nothing is written. File-system errors are ignored.
void mark_pending_ea_reinstall(const std::vector<std::string>& kinds,
                               std::optional<std::string_view> version = std::nullopt);

// The stored object with `kinds` reduced to its "master"/"follower" texts; nothing when the
// marker is missing, unreadable, not an object or names no such kind.
std::optional<Json> read_pending_ea_reinstall();

// The marker's kinds, in its order; empty when there is no marker.
std::vector<std::string> pending_ea_reinstall_kinds();

// Deletes the marker; errors are ignored.
void clear_pending_ea_reinstall();

}  // namespace korvane::launcher
