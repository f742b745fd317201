#include "launcher/core/service/status_text.h"

#include "common/json_rules.h"

namespace korvane::launcher {

namespace {

std::string text_or(const Json& details, const char* key, const std::string& fallback) {
  const Json* value = common::member(details, key);
  if (value == nullptr)
    return fallback;
  const std::string text = common::as_text_or_empty(*value);
  return text.empty() ? fallback : text;
}

std::string session_text(const Json& details) {
  const std::string sessions = text_or(details, "sessions", "0");
  // The split is shown only when both counts are present, so the reads by key below find their
  // members.
  if (details.contains("master_sessions") && details.contains("follower_sessions")) {
    return "会话 " + sessions + "（喊单" + common::as_text(details["master_sessions"]) + " 跟单" +
           common::as_text(details["follower_sessions"]) + "）";
  }
  return "会话 " + sessions;
}

std::string mt4_mark(const Json& details) {
  const Json* ok = common::member(details, "mt4_bridge_ok");
  // An absent or non-boolean value gives no mark, so an unknown state is not shown as a failed
  // one.
  if (ok == nullptr || !ok->is_boolean())
    return "";
  return ok->get<bool>() ? " | MT4:80✓" : " | MT4:80✗";
}

}  // namespace

StatusText status_text(const HealthReport& health, const std::string& mode) {
  const Json& details = health.details;
  if (health.healthy) {
    return {"● 服务运行中", "版本 " + text_or(details, "version", "?") + " | 端口 " +
                                text_or(details, "port", std::to_string(DEFAULT_PORT)) + " | " +
                                session_text(details) + mt4_mark(details)};
  }
  std::string detail = "启动方式 " + mode;
  if (health.busy) {
    // It runs, and answers; it only had no time to say how it is.
    return {"◐ 服务繁忙", detail + " | 服务正在运行，暂时无法回应，请稍后再试"};
  }
  if (const Json* error = common::member(details, "error"); error && error->is_string()) {
    if (!error->get_ref<const std::string&>().empty())
      detail += " | " + error->get<std::string>();
  }
  return {"○ 服务未运行", detail};
}

}  // namespace korvane::launcher
