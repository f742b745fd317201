#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "launcher/core/service/health.h"

namespace korvane::launcher {

inline constexpr double UPDATE_CHECK_TIMEOUT_SECONDS = 20;  // connecting and each wait
// The cloud exchange as a whole, however steadily the answer trickles in.
inline constexpr double UPDATE_CHECK_DEADLINE_SECONDS = 30;
// The answer is one release record with its changelog; a larger answer is a failure.
inline constexpr std::size_t MAX_UPDATE_ANSWER_BYTES = 1024 * 1024;
inline constexpr double RUNNING_VERSION_TIMEOUT_SECONDS = 1;

// The answer of an update check. A failed check leaves every field at its default and says why
// in `error`.
struct UpdateInfo {
  bool needs_update = false;
  std::string current_version;
  std::string latest_version;
  std::string update_url;
  std::string message;
  std::optional<std::string> error;
  std::string role;
  std::string bridge_running_version;
  std::optional<Json> changelog;  // always an object when set
  bool requires_ea_reinstall = false;
  std::vector<std::string> ea_reinstall_kinds;
  std::string channel = "stable";
};

// The EA kinds a launcher of the role must reinstall after the update the record offers: the
// record's kinds that the role installs, else, when the record asks for a reinstall, every kind
// the role installs. A release that changes only the other role's EA still asks a follower
// launcher to reinstall its own.
std::vector<std::string> ea_reinstall_kinds(const UpdateInfo& info, std::string_view role);

// The record with its members in field order; `error` and `changelog` are null when unset.
Json update_info_to_json(const UpdateInfo& info);

// The version the running service at `at` reports through its health check, "" when it does not
// answer healthy with one. Takes the time-out in seconds; see check_health for how long it may
// block.
using RunningVersionProbe = std::function<std::string(double timeout_seconds)>;
std::string running_bridge_version(double timeout_seconds, const LocalEndpoints& at = {});

// Asks the cloud whether a newer release exists for the launcher role. Never throws. Blocks for
// the probe (the default: one check_health of 1 s per request, at worst 6 s) and one request to
// the cloud, over within deadline_seconds whatever the cloud does.
UpdateInfo check_bridge_update(
    double timeout_seconds = UPDATE_CHECK_TIMEOUT_SECONDS,
    std::optional<std::string_view> launcher_role = std::nullopt,
    const RunningVersionProbe& probe =
        [](double timeout_seconds) { return running_bridge_version(timeout_seconds); },
    double deadline_seconds = UPDATE_CHECK_DEADLINE_SECONDS);

}  // namespace korvane::launcher
