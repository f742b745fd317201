/*
 * Asks the cloud for the launcher's notice in one bounded request and reduces the answer to plain
 * fields, with any failure giving a default notice.
 */
#include "launcher/core/cloud/notice.h"

#include "common/json_rules.h"
#include "common/strings.h"
#include "launcher/core/cloud/http_json.h"
#include "launcher/core/cloud/user_key.h"

namespace korvane::launcher {

Json LauncherNotice::to_json() const {
  Json out{{"ok", ok}, {"text", text}, {"updated_at", updated_at}};
  // The key is left out when the switch is unknown, as after a failure.
  if (enabled)
    out["enabled"] = *enabled;
  return out;
}

LauncherNotice fetch_launcher_notice(double timeout_seconds, double deadline_seconds) {
  common::HttpRequest request;
  request.url = common::strip_trailing_slashes(cloud_base_url()) + "/api/launcher/notice";
  auto answer = fetch_json(std::move(request), exchange_limits(timeout_seconds, deadline_seconds,
                                                               MAX_NOTICE_ANSWER_BYTES));
  if (!answer || !answer->json.is_object())
    return {};
  const Json& body = answer->json;

  LauncherNotice notice;
  notice.ok = true;
  const Json* enabled = common::member(body, "enabled");
  // A missing switch counts as on; one that is present counts by whether its value is non-empty.
  notice.enabled = enabled == nullptr || common::is_non_empty(*enabled);
  // When switched off, text stays empty although ok is true.
  if (*notice.enabled)
    notice.text = common::trim(common::as_text_or_empty(body.value("text", Json())));
  notice.updated_at = common::as_text_or_empty(body.value("updated_at", Json()));
  return notice;
}

}  // namespace korvane::launcher
