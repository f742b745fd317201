// What the service knows, for the launcher and the EAs: health, local configuration, sessions,
// diagnostics, and the follower results it only logs.
#include <spdlog/spdlog.h>

#include "bridge/routes/app.h"
#include "bridge/routes/route_helpers.h"
#include "common/json_rules.h"
#include "common/strings.h"
#include "common/version.h"

namespace korvane::bridge::routes {

namespace {

// Used by both the sessions and the diagnostics reply. Starting from Json::array() makes an empty
// registry answer [] instead of null.
Json session_list(const ServiceContext& ctx) {
  Json list = Json::array();
  for (const auto& session : ctx.sessions.list_all())
    list.push_back(session->to_json());
  return list;
}

// A query parameter as a whole number in decimal; `fallback` when missing, unreadable or 0.
std::int64_t query_number(const http::Request& request, const char* key, std::int64_t fallback) {
  auto text = request.query_value(key);
  if (!text)
    return fallback;
  // A 0 is treated like no answer, so limit=0 asks for the default 100 events and not for none.
  // Text that cannot be read ends the same way and never fails the request.
  auto number = common::parse_whole_number(*text);
  return number && *number != 0 ? *number : fallback;
}

}  // namespace

http::Reply health(ServiceContext& ctx, const http::Request&) {
  // A configuration that cannot be read throws here, so health then fails as a whole instead of
  // reporting a partly working service.
  const Json config = read_config_or_throw(ctx);
  // One copy of the control state serves both fields below, so allowed and max_followers belong to
  // the same moment.
  const ControlState control = ctx.control.get();
  return http::json_reply(200, Json{{"status", "ok"},
                                    {"version", std::string(common::BRIDGE_VERSION)},
                                    {"port", config.value("port", Json())},
                                    {"sessions", ctx.sessions.size()},
                                    {"followers", ctx.sessions.follower_count()},
                                    {"mode", "local_fanout+async_cloud"},
                                    {"allowed", control.allowed},
                                    {"max_followers", control.max_followers}});
}

http::Reply local_config(ServiceContext& ctx, const http::Request&) {
  const Json config = read_config_or_throw(ctx);
  const std::string user_key =
      common::trim(common::as_text_or_empty(config.value("user_key", Json())));
  std::string cloud_url = common::as_text_or_empty(config.value("cloud_url", Json()));
  if (cloud_url.empty())
    cloud_url = common::DEFAULT_CLOUD_URL_HTTP;
  cloud_url = common::trim(cloud_url);
  // Routes are appended to this address, so it must end in a slash: a value ending in "api" is
  // reported as "api/". An empty one stays empty instead of becoming a lone "/".
  if (!cloud_url.empty() && !cloud_url.ends_with('/'))
    cloud_url.push_back('/');
  return http::json_reply(
      200, Json{{"status", "success"}, {"user_key", user_key}, {"cloud_url", cloud_url}});
}

http::Reply follower_result(ServiceContext& ctx, const http::Request& request) {
  // Held-back results are not even read: a flood of them costs the service nothing more.
  size_t skipped = 0;
  if (ctx.follower_result_lines.take(skipped)) {
    // The count of lines held back is told along with the next line that gets through, so a gap in
    // the log can be recognised.
    if (skipped > 0) {
      ctx.log.service->warn("{} follower results not logged (at most {} a second)", skipped,
                            FOLLOWER_RESULT_LINES_PER_SECOND);
    }
    auto body = http::json_body(request);
    // A missing, unreadable or empty body is logged as {}, so the log still shows that a result
    // arrived.
    const Json value = body && common::is_non_empty(*body) ? std::move(*body) : Json::object();
    ctx.log.service->info("Follower result: {}", common::utf8_prefix(common::dump_compact(value),
                                                                     FOLLOWER_RESULT_LOGGED_CHARS));
  }
  // The answer is the same whether the result was logged, held back or unreadable; a sender cannot
  // tell from it what was kept.
  return http::json_reply(200, Json{{"status", "success"}});
}

http::Reply sessions(ServiceContext& ctx, const http::Request&) {
  return http::json_reply(200, Json{{"sessions", session_list(ctx)}});
}

http::Reply diagnostics(ServiceContext& ctx, const http::Request& request) {
  const std::int64_t since = query_number(request, "since", 0);
  const std::int64_t limit = query_number(request, "limit", 100);
  Json queues = Json::array();
  // The list is a copy, so the registry's lock is not held while the queues are asked. A follower
  // may therefore be dropped while this loop runs and still appear in the reply.
  for (const auto& follower : ctx.sessions.list_followers()) {
    queues.push_back(
        Json{{"userKey", follower->userKey},
             {"account", follower->account},
             {"queue_depth", ctx.queues.peek_count(follower->userKey, follower->account)}});
  }
  Json events = Json::array();
  for (const auto& event : ctx.events.recent(limit, since))
    events.push_back(event.to_json());
  return http::json_reply(200, Json{{"events", std::move(events)},
                                    {"queues", std::move(queues)},
                                    {"sessions", session_list(ctx)}});
}

}  // namespace korvane::bridge::routes
