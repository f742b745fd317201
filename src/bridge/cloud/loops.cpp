/*
 * Runs two background loops between the cloud and the local service: one reports the sessions and
 * stores the cloud's reply in ctx.control, the other fetches each follower's orders into
 * ctx.queues. Each loop runs a cycle at once, then waits on ctx.stop for the interval, so a stop
 * takes effect between cycles. A std::exception thrown by a cycle is logged and the loop goes on.
 * The heartbeat reads the configuration every cycle, the poll loop once at its start, so a changed
 * poll setting needs that loop started again.
 */
#include "bridge/cloud/loops.h"

#include <spdlog/spdlog.h>

#include <algorithm>

#include "bridge/cloud/cloud_client.h"
#include "common/config.h"
#include "common/json_rules.h"
#include "common/strings.h"
#include "common/version.h"

namespace korvane::bridge {

namespace {

// "0000" counts as no key, also with spaces around it, so callers need to test for empty alone.
std::string usable_key(const Json& value) {
  std::string key = common::trim(common::as_text_or_empty(value));
  return key == "0000" ? std::string() : key;
}

// At most MAX_HEARTBEAT_SESSIONS of the sessions, in registry order: those of the heartbeat's
// own user key first in the count, then others as room is left.
Json heartbeat_sessions(const SessionRegistry& sessions, const std::string& user_key) {
  const auto all = sessions.list_all();
  const size_t own = static_cast<size_t>(std::count_if(
      all.begin(), all.end(), [&](const SessionPtr& s) { return s->userKey == user_key; }));
  // With 3 own sessions, the limit less 3 is left for others. The min() keeps the unsigned
  // subtraction from wrapping when own sessions exceed the limit.
  size_t room_for_others = MAX_HEARTBEAT_SESSIONS - std::min(own, MAX_HEARTBEAT_SESSIONS);
  Json list = Json::array();
  for (const auto& s : all) {
    if (list.size() == MAX_HEARTBEAT_SESSIONS)
      break;
    if (s->userKey != user_key) {
      // Skips rather than stops: own sessions may still follow, and their room is already set
      // aside.
      if (room_for_others == 0)
        continue;
      --room_for_others;
    }
    list.push_back(Json{{"mode", s->mode},
                        {"account", s->account},
                        {"accountServer", s->accountServer},
                        {"accountCompany", s->accountCompany}});
  }
  return list;
}

}  // namespace

// The configured key wins; otherwise the first session with a usable key decides, and an empty
// result makes heartbeat_cycle() send nothing.
std::string resolve_heartbeat_user_key(const Json& config, const SessionRegistry& sessions) {
  if (std::string key = usable_key(config.value("user_key", Json())); !key.empty())
    return key;
  for (const auto& session : sessions.list_all()) {
    if (std::string key = usable_key(session->userKey); !key.empty())
      return key;
  }
  return {};
}

// [null, {"id": 1}] counts as no signal and [{"id": 1}, null] as one. Emptiness is tested first
// because front() needs an element.
bool has_signal(const Json& value) {
  if (!common::is_non_empty(value))
    return false;
  if (!value.is_array())
    return true;
  // Only the first element decides: null, [] or {} there means nothing to queue.
  const Json& first = value.front();
  return !(first.is_null() || ((first.is_array() || first.is_object()) && first.empty()));
}

void heartbeat_cycle(const CloudLoopContext& ctx) {
  auto config = ctx.read_config();
  // Caught by heartbeat_loop(), which logs it at debug level and tries again after the interval.
  if (!config)
    throw std::runtime_error(config.error());
  const std::string user_key = resolve_heartbeat_user_key(*config, ctx.sessions);
  if (user_key.empty())
    return;
  std::string cloud_url = common::as_text_or_empty(config->value("cloud_url", Json()));
  if (cloud_url.empty())
    cloud_url = common::DEFAULT_CLOUD_URL;
  cloud_url = common::with_one_trailing_slash(cloud_url);

  const CloudResult answer =
      ctx.cloud->heartbeat(cloud_url, user_key, heartbeat_sessions(ctx.sessions, user_key));
  // Anything else, a 200 with an array included, leaves ctx.control as it was.
  if (answer.ok && answer.result.is_object()) {
    const Json& r = answer.result;
    // Missing members take defaults: an empty 200 body arrives as {"status": "success"}, so it
    // stores allowed true, 5 followers and no denied accounts.
    const Json allowed = r.value("allowed", Json(true));
    const Json* denied = common::member(r, "denied_accounts");
    ctx.control.update(
        {{"allowed", allowed},
         {"max_followers", r.value("max_followers", Json(5))},
         {"denied_accounts", denied && common::is_non_empty(*denied) ? *denied : Json::array()},
         {"user_key", user_key}});
    if (!common::is_non_empty(allowed)) {
      ctx.log.service->warn("Cloud disallowed local fan-out userKey={}", user_key);
    }
  } else {
    ctx.log.service->debug("Heartbeat soft-fail (keep last allowed={})",
                           ctx.control.get().allowed ? "True" : "False");
  }
}

void heartbeat_loop(const CloudLoopContext& ctx, std::chrono::milliseconds interval) {
  ctx.log.service->info("Heartbeat loop started (interval={:.0f}s)",
                        std::chrono::duration<double>(interval).count());
  while (!ctx.stop.is_set()) {
    try {
      heartbeat_cycle(ctx);
    } catch (const std::exception& e) {
      ctx.log.service->debug("Heartbeat loop error: {}", e.what());
    }
    if (ctx.stop.wait_for(interval))
      break;
  }
  ctx.log.service->info("Heartbeat loop stopped");
}

void follower_poll_cycle(const CloudLoopContext& ctx) {
  for (const auto& follower : ctx.sessions.list_followers()) {
    const CloudResult orders =
        ctx.cloud->get_orders(follower->cloudUrl, follower->userKey, follower->account);
    if (!orders.ok || !has_signal(orders.result))
      continue;
    if (!orders.result.is_array()) {
      ctx.queues.push(follower->userKey, follower->account, make_queue_item(orders.result));
      continue;
    }
    // has_signal() judged the first element alone, while each element here becomes a queue item of
    // its own.
    for (const Json& element : orders.result) {
      ctx.queues.push(follower->userKey, follower->account, make_queue_item(element));
      ctx.log.service->info("Queued signal for follower userKey={} account={}", follower->userKey,
                            follower->account);
    }
  }
}

void follower_poll_loop(const CloudLoopContext& ctx, std::chrono::milliseconds min_interval) {
  auto config = ctx.read_config();
  if (!config) {
    ctx.log.service->error("Follower poll loop cannot start: {}", config.error());
    return;
  }
  if (!common::member_non_empty(*config, "enable_follower_poll")) {
    ctx.log.service->info(
        "Follower poll loop disabled (EAs poll GetOrders directly; set enable_follower_poll=true "
        "to enable)");
    return;
  }
  const Json setting = config->value("poll_interval_ms", Json(common::DEFAULT_POLL_INTERVAL_MS));
  std::optional<long long> ms;
  // 250, 250.9 and the text "250" all give 250 ms; other types, such as true or null, leave ms
  // empty and the loop does not start.
  if (setting.is_number_integer())
    ms = setting.get<long long>();
  if (setting.is_number_float())
    ms = static_cast<long long>(setting.get<double>());
  if (setting.is_string())
    ms = common::parse_whole_number(setting.get<std::string>());
  if (!ms) {
    ctx.log.service->error(
        "Follower poll loop cannot start: poll_interval_ms is not a whole "
        "number: {}",
        common::dump_compact(setting));
    return;
  }
  // min_interval is the floor, so a zero or negative setting cannot shorten the wait below it.
  const auto interval = std::max(min_interval, std::chrono::milliseconds(*ms));
  ctx.log.service->info("Follower poll loop started (interval={:.0f}ms)",
                        std::chrono::duration<double, std::milli>(interval).count());
  while (!ctx.stop.is_set()) {
    try {
      follower_poll_cycle(ctx);
    } catch (const std::exception& e) {
      ctx.log.service->error("Follower poll loop error: {}", e.what());
    }
    if (ctx.stop.wait_for(interval))
      break;
  }
  ctx.log.service->info("Follower poll loop stopped");
}

}  // namespace korvane::bridge
