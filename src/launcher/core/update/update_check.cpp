#include "launcher/core/update/update_check.h"

#include <exception>

#include "common/json_rules.h"
#include "common/strings.h"
#include "launcher/core/cloud/http_json.h"
#include "launcher/core/cloud/user_key.h"
#include "launcher/core/desktop/roles.h"
#include "launcher/core/paths/constants.h"
#include "launcher/core/service/health.h"
#include "launcher/core/terminals/ea_payload.h"
#include "launcher/core/update/update_role.h"
#include "launcher/core/update/version_order.h"

namespace korvane::launcher {

using common::as_text;
using common::member;
using common::member_non_empty;

namespace {

// Expects `base_url` to end in "/", as the path is appended directly. Each value is
// percent-encoded on its own so that a character such as "&" inside it cannot start a new
// parameter; userKey is left out altogether when empty.
std::string version_url(std::string_view base_url, std::string_view role,
                        std::string_view user_key) {
  std::string url = std::string(base_url) + "api/version/bridge?current_version=" +
                    common::percent_encode(LOCAL_BRIDGE_VERSION, common::URL_QUERY_KEPT) +
                    "&role=" + common::percent_encode(role, common::URL_QUERY_KEPT);
  if (!user_key.empty())
    url += "&userKey=" + common::percent_encode(user_key, common::URL_QUERY_KEPT);
  return url;
}

std::vector<std::string> reinstall_kinds(const Json& answer, std::string_view role) {
  std::vector<std::string> kinds;
  if (const Json* listed = member(answer, "ea_reinstall_kinds");
      listed != nullptr && listed->is_array()) {
    for (const Json& entry : *listed) {
      std::string kind = common::to_lower_ascii(common::trim(as_text(entry)));
      if (is_ea_kind(kind))
        kinds.push_back(std::move(kind));
    }
  }
  if (kinds.empty() && member_non_empty(answer, "requires_ea_reinstall"))
    return ea_kinds_for_role(role);
  return ea_kinds_for_role(std::move(kinds), role);
}

// `info.role` must already be set, because the reinstall kinds are narrowed by it.
void apply_answer(const Json& answer, UpdateInfo& info) {
  const std::string own_version(LOCAL_BRIDGE_VERSION);
  // Falling back to the own version makes the comparison below come out as "not older", which
  // leaves the decision to the cloud's flag alone.
  info.latest_version =
      member_non_empty(answer, "latest_version") ? as_text(answer["latest_version"]) : own_version;
  // Either sign is enough: a newer latest_version asks for an update even without the flag. The
  // comparison uses the built-in version, not the current_version the answer may bring further
  // down.
  info.needs_update = member_non_empty(answer, "needs_update") ||
                      version_needs_update(own_version, info.latest_version);
  if (member_non_empty(answer, "update_url"))
    info.update_url = as_text(answer["update_url"]);
  if (member_non_empty(answer, "message")) {
    info.message = as_text(answer["message"]);
  } else if (member_non_empty(answer, "description")) {
    info.message = as_text(answer["description"]);
  }
  if (member_non_empty(answer, "current_version")) {
    info.current_version = as_text(answer["current_version"]);
  }
  // Anything but an object is dropped, which keeps the promise that a set changelog is an object.
  if (const Json* changelog = member(answer, "changelog");
      changelog != nullptr && changelog->is_object()) {
    info.changelog = *changelog;
  }
  info.ea_reinstall_kinds = reinstall_kinds(answer, info.role);
  // True with an empty list is possible: for a follower, when the flag is set but the list named
  // only master. Test this field rather than the list.
  info.requires_ea_reinstall =
      !info.ea_reinstall_kinds.empty() || member_non_empty(answer, "requires_ea_reinstall");
  if (member_non_empty(answer, "channel")) {
    std::string channel = common::to_lower_ascii(common::trim(as_text(answer["channel"])));
    // A channel of blanks counts as non-empty until it is trimmed; it then leaves "stable" in
    // place.
    if (!channel.empty())
      info.channel = std::move(channel);
  }
}

}  // namespace

Json update_info_to_json(const UpdateInfo& info) {
  Json kinds = Json::array();
  for (const auto& kind : info.ea_reinstall_kinds)
    kinds.push_back(kind);
  return Json{{"needs_update", info.needs_update},
              {"current_version", info.current_version},
              {"latest_version", info.latest_version},
              {"update_url", info.update_url},
              {"message", info.message},
              {"error", info.error ? Json(*info.error) : Json(nullptr)},
              {"role", info.role},
              {"bridge_running_version", info.bridge_running_version},
              {"changelog", info.changelog ? *info.changelog : Json(nullptr)},
              {"requires_ea_reinstall", info.requires_ea_reinstall},
              {"ea_reinstall_kinds", std::move(kinds)},
              {"channel", info.channel}};
}

std::string running_bridge_version(double timeout_seconds, const LocalEndpoints& at) {
  const HealthReport health = check_health(timeout_seconds, at);
  // The details are looked at only for a healthy report; a missing version is replaced by a null
  // value before the conversion to text.
  return health.healthy ? common::as_text_or_empty(health.details.value("version", Json()))
                        : std::string();
}

UpdateInfo check_bridge_update(double timeout_seconds,
                               std::optional<std::string_view> launcher_role,
                               const RunningVersionProbe& probe, double deadline_seconds) {
  UpdateInfo info;
  info.current_version = std::string(LOCAL_BRIDGE_VERSION);
  info.latest_version = info.current_version;
  info.role = update_role(launcher_role);
  const std::string base_url = cloud_base_url();
  info.update_url = default_download_url(base_url, info.role);
  // Taken before the probe and the request, so the exception path can return to a record with
  // nothing half filled in.
  const UpdateInfo defaults = info;
  try {
    // An empty probe is allowed and leaves the running version "". A probe that throws ends the
    // check before the cloud is asked.
    if (probe)
      info.bridge_running_version = probe(RUNNING_VERSION_TIMEOUT_SECONDS);
    common::HttpRequest request;
    request.url = version_url(base_url, info.role, bridge_user_key());
    auto fetched = fetch_json(std::move(request), exchange_limits(timeout_seconds, deadline_seconds,
                                                                  MAX_UPDATE_ANSWER_BYTES));
    if (!fetched) {
      info.error = fetched.error();
      return info;
    }
    const Json* answer = &fetched->json;
    if (!answer->is_object()) {
      info.error = "invalid response";
      return info;
    }
    // The tests are ordered so that the value is compared only once it is known to be a string. A
    // missing status is treated like a refusal.
    if (const Json* status = member(*answer, "status");
        status == nullptr || !status->is_string() || *status != "success") {
      const Json* message = member(*answer, "message");
      if (message != nullptr && !message->is_null())
        info.error = as_text(*message);
      return info;
    }
    apply_answer(*answer, info);
  } catch (const std::exception& e) {
    // apply_answer may have thrown midway, so its changes are discarded. The running version does
    // not come from the answer and is carried over.
    const std::string running = info.bridge_running_version;
    info = defaults;
    info.bridge_running_version = running;
    info.error = e.what();
  }
  return info;
}

std::vector<std::string> ea_reinstall_kinds(const UpdateInfo& info, std::string_view role) {
  std::vector<std::string> kinds = ea_kinds_for_role(info.ea_reinstall_kinds, role);
  if (kinds.empty() && info.requires_ea_reinstall)
    return ea_kinds_for_role(role);
  return kinds;
}

}  // namespace korvane::launcher
