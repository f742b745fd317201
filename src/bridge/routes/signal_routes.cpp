// Registration, master signals and follower polls: the local signal path.
#include <spdlog/spdlog.h>

#include <algorithm>
#include <optional>
#include <tuple>
#include <variant>

#include "bridge/routes/app.h"
#include "bridge/routes/route_helpers.h"
#include "bridge/signal_path.h"
#include "common/json_rules.h"
#include "common/strings.h"

namespace korvane::bridge::routes {

using common::as_text;
using common::member;
using common::member_text;
using http::error_reply;

namespace {

// Goes out as `message` in master_signal's 200 reply while control.allowed is false; otherwise
// that field is null.
constexpr std::string_view BLOCKED_MESSAGE = "账户已被禁用，本机扇出已停止";

// Compares the accounts as text, and an entry without an `account` member matches nothing.
bool account_refused(const Json& denied_accounts, const std::string& account) {
  return std::any_of(denied_accounts.begin(), denied_accounts.end(), [&](const Json& entry) {
    const Json* refused = member(entry, "account");
    return refused != nullptr && as_text(*refused) == account;
  });
}

// The size of a value as stored: a text's own length, anything else as compact JSON.
size_t stored_size(const Json& value) {
  // A text counts its bytes without the quotes, so "abc" counts 3, while an empty object counts 2
  // for its braces.
  return value.is_string() ? value.get_ref<const std::string&>().size()
                           : common::dump_compact(value).size();
}

// The first of the named values that is over its bound, as a refusal; nothing when all fit.
std::optional<http::Reply> too_long(
    std::initializer_list<std::tuple<const char*, size_t, size_t>> fields) {
  // A size equal to its bound passes: with a bound of 64, 64 bytes fit and 65 are refused. The
  // order of the list decides which name the caller hears of when several are over.
  for (const auto& [name, size, bound] : fields) {
    if (size > bound) {
      return error_reply(
          400, std::string(name) + " too long (at most " + std::to_string(bound) + " bytes)");
    }
  }
  return std::nullopt;
}

// Turns the registry's reason into a status: 503 when there is no room left among all sessions,
// 403 for any other reason, which is read as the limit of a single user key. The reply goes out
// each time; just the log line is rate-limited.
http::Reply refused_registration(ServiceContext& ctx, Registration::Refusal why,
                                 const std::string& user_key) {
  const SessionLimits limits = ctx.sessions.limits();
  size_t earlier = 0;
  if (why == Registration::kTooManySessions) {
    const size_t room = limits.max_for_other_keys();
    // `earlier` is written only when due() says yes, so it has meaning inside this branch alone.
    // With an interval of ten seconds, refusals at 0, 3 and 12 seconds log the first with 0 held
    // back, drop the second and log the third with 1.
    if (ctx.session_warnings.refused_all.due(&earlier)) {
      ctx.log.service->warn(
          "Register refused: {} sessions registered, no more are kept userKey={} ({} more such "
          "warnings held back)",
          room, user_key, earlier);
    }
    return error_reply(503, "too many sessions (at most " + std::to_string(room) + ")");
  }
  // This limiter is apart from the one above, so a flood of one kind does not silence the other.
  // All user keys share it, so the count may include refusals of keys other than the one named.
  if (ctx.session_warnings.refused_for_key.due(&earlier)) {
    ctx.log.service->warn(
        "Register refused: {} sessions registered for userKey={} ({} more such warnings held "
        "back)",
        limits.max_per_user_key, user_key, earlier);
  }
  return error_reply(403, "too many sessions for this userKey (at most " +
                              std::to_string(limits.max_per_user_key) + ")");
}

// The configured user key, trimmed ("" when unset or unreadable): its EAs have room kept for
// them.
std::string own_user_key(ServiceContext& ctx) {
  // A failed read gives "" here instead of throwing as read_config_or_throw does, so a
  // registration that brings its own cloudUrl does not fail for it. Callers pass this function
  // inside a callback, so the file is read when the registry calls it.
  auto config = ctx.read_config();
  if (!config)
    return {};
  std::string key = common::trim(common::as_text_or_empty(config->value("user_key", Json())));
  // "0000" counts as no key, as in register_session, which refuses to register it.
  return key == "0000" ? std::string() : key;
}

// Forgets the queues of the followers whose places a registration took (they never polled), and
// says which places it took and which parked masters it forgot; a flood makes many, so at most
// one such WARNING every WARNING_INTERVAL.
void settle_places_taken(ServiceContext& ctx, const Registration& registration,
                         const std::string& user_key) {
  // This loop comes before the rate limit below: the queues must go for each follower dropped,
  // even when the warning about it is held back.
  for (const SessionPtr& gone : registration.taken) {
    if (gone->mode == "follower")
      ctx.queues.discard(gone->userKey, gone->account);
  }
  // Leaving before due() is asked keeps a registration that took nothing from using up the
  // interval or adding to the held-back count.
  if (registration.taken.empty() && registration.forgotten.empty())
    return;
  size_t earlier = 0;
  if (!ctx.session_warnings.places_taken.due(&earlier))
    return;
  // One yes from due() covers the whole batch, so `earlier` counts registrations whose warnings
  // were held back, not single sessions.
  for (const SessionPtr& gone : registration.taken) {
    if (gone->mode == "follower") {
      ctx.log.service->warn(
          "Sessions full: dropped follower userKey={} account={}, which never polled, for "
          "userKey={} ({} more such warnings held back)",
          gone->userKey, gone->account, user_key, earlier);
    } else {
      ctx.log.service->warn(
          "Sessions full: parked master userKey={} account={} for userKey={}; its next signal "
          "registers it again ({} more such warnings held back)",
          gone->userKey, gone->account, user_key, earlier);
    }
  }
  for (const SessionPtr& gone : registration.forgotten) {
    ctx.log.service->warn(
        "Parked masters full: forgot master userKey={} account={}; its signals need a cloudUrl "
        "or a new registration",
        gone->userKey, gone->account);
  }
}

// The master session a signal comes from. One whose place was taken registers again; while no
// place can be found for it, its parked record still gives the signal its cloud URL.
SessionPtr master_of_signal(ServiceContext& ctx, const std::string& user_key,
                            const std::string& account) {
  // Gives null when the master is unknown; master_signal then needs a cloudUrl in the signal
  // itself. An unparked session is returned as found, and a parked one goes through restore_parked
  // first.
  MasterLookup found = ctx.sessions.master_for_signal(user_key, account);
  if (!found.parked)
    return std::move(found.session);
  const Registration again =
      ctx.sessions.restore_parked(found.session, [&ctx] { return own_user_key(ctx); });
  // Getting a place back may take places from others, so it needs the same clean-up as a new
  // registration, whether or not a session came of it.
  settle_places_taken(ctx, again, user_key);
  return again.session ? again.session : found.session;
}

}  // namespace

// Checks run from cheap to costly: the fields, then their sizes, then the configuration and the
// cloud's control state, and last the registry, which is changed only when all of these have
// passed.
http::Reply register_session(ServiceContext& ctx, const http::Request& request) {
  const Json body = body_or_empty_object(request);
  const std::string mode = common::to_lower_ascii(member_text(body, {"mode"}));
  const std::string user_key = member_text(body, {"userKey", "userID"});
  const std::string account = member_text(body, {"account"});
  std::string cloud_url = member_text(body, {"cloudUrl", "cloud_url"});

  if (mode != "master" && mode != "follower") {
    return error_reply(400, "mode must be master or follower");
  }
  if (user_key.empty() || user_key == "0000")
    return error_reply(400, "userKey required");
  if (account.empty())
    return error_reply(400, "account required");
  // Both keep whatever JSON type the caller sent, hence stored_size below. value() throws on
  // anything but an object, which body_or_empty_object rules out.
  const Json server = body.value("accountServer", Json(""));
  const Json company = body.value("accountCompany", Json(""));
  if (auto refusal = too_long({{"userKey", user_key.size(), MAX_TEXT_FIELD_BYTES},
                               {"account", account.size(), MAX_TEXT_FIELD_BYTES},
                               {"cloudUrl", cloud_url.size(), MAX_CLOUD_URL_BYTES},
                               {"accountServer", stored_size(server), MAX_TEXT_FIELD_BYTES},
                               {"accountCompany", stored_size(company), MAX_TEXT_FIELD_BYTES}})) {
    return std::move(*refusal);
  }

  // The size check above has already run, so it bounds the address a caller sends and not the one
  // from the configuration.
  if (cloud_url.empty()) {
    const Json config = read_config_or_throw(ctx);
    cloud_url = as_text(config.value("cloud_url", Json()));
  }

  // One snapshot serves the whole request, so the limit, the denied list and the `allowed` in the
  // reply belong together.
  const ControlState control = ctx.control.get();
  if (mode == "follower") {
    const bool known = ctx.sessions.find_follower(user_key, account) != nullptr;
    // A limit of -1 means none. With a limit of 3 and three followers registered, a fourth is
    // refused, but one of the three may register again, since it adds nobody.
    if (!known && control.max_followers != -1 &&
        static_cast<std::int64_t>(local_follower_count(ctx, user_key)) >= control.max_followers) {
      return error_reply(403, "本地跟单已达上限（" + std::to_string(control.max_followers) + "个）",
                         Json{{"max_followers", control.max_followers}});
    }
    // Unlike the limit, this also turns away a follower that is already registered. Masters are
    // not checked against the list.
    if (account_refused(control.denied_accounts, account)) {
      return error_reply(403, "该跟单账户已被云端拒绝");
    }
  }
  // A disallowed account may still register; the caller learns of it from `allowed` in the reply,
  // and master_signal does the actual blocking.
  if (!control.allowed) {
    ctx.log.service->warn("Register while cloud disallowed userKey={} mode={}", user_key, mode);
  }

  Json fields{{"mode", mode}, {"userKey", user_key}, {"account", account}, {"cloudUrl", cloud_url}};
  fields["accountServer"] = server;
  fields["accountCompany"] = company;
  const Registration registered =
      ctx.sessions.register_bounded(fields, [&ctx] { return own_user_key(ctx); });
  // Settled before the refusal is looked at, so that no place taken is left with its old queue,
  // whatever the outcome.
  settle_places_taken(ctx, registered, user_key);
  if (!registered.session)
    return refused_registration(ctx, registered.refused, user_key);
  const SessionPtr& session = registered.session;
  ctx.log.service->info("Registered {} userKey={} account={} cloud={}", mode, user_key, account,
                        session->cloudUrl);
  return http::json_reply(
      200,
      Json{{"status", "success"}, {"session", session->to_json()}, {"allowed", control.allowed}});
}

// Works in the order parse, find the master, settle the cloud URL, read the signal, fan out,
// relay. Nothing is queued or sent to the cloud before the signal has been read without a refusal,
// though the lookup may already have registered a parked master again.
http::Reply master_signal(ServiceContext& ctx, const http::Request& request) {
  const std::string raw = common::trim(common::sanitize_utf8(request.body));
  auto parsed = http::json_body(request);
  Json body;
  if (!parsed || parsed->is_null()) {
    // `raw` tells a blank body from a broken one. A literal `null` is refused here, while a blank
    // body becomes an empty object and, naming neither a cloudUrl nor a master, ends at the 503
    // below.
    if (!raw.empty()) {
      ctx.log.service->warn("master/signal rejected: invalid JSON body={}",
                            common::utf8_prefix(raw, 300));
      return error_reply(400, "invalid JSON");
    }
    body = Json::object();
  } else {
    body = std::move(*parsed);
  }
  if (!body.is_object())
    return error_reply(400, "JSON object required");

  const std::string user_key = member_text(body, {"userID", "userKey"});
  const std::string account = member_text(body, {"accountNumber", "account"});
  // Both go into events and log lines, so they are bounded like a session's.
  if (auto refusal = too_long({{"userID", user_key.size(), MAX_TEXT_FIELD_BYTES},
                               {"accountNumber", account.size(), MAX_TEXT_FIELD_BYTES}})) {
    return std::move(*refusal);
  }
  SessionPtr master;
  // The lookup runs even when the signal brings its own cloudUrl, so a parked master can regain
  // its place either way.
  if (!user_key.empty() && !account.empty()) {
    master = master_of_signal(ctx, user_key, account);
  }

  std::string cloud_url = common::trim(member_text(body, {"cloudUrl", "cloud_url"}));
  // The signal's own address wins over the one kept with the session.
  if (!cloud_url.empty()) {
    cloud_url = common::with_one_trailing_slash(cloud_url);
  } else if (master) {
    cloud_url = master->cloudUrl;
  } else {
    ctx.log.service->warn(
        "master/signal rejected: no cloudUrl and master not registered (userKey={} account={})",
        user_key, account);
    return error_reply(503, "master not registered; re-attach EA or include cloudUrl in signal");
  }
  // Checked after the address, so a signal with neither userID nor cloudUrl gets the 503 above and
  // not this 400.
  if (user_key.empty())
    return error_reply(400, "userID required");

  auto read = read_master_signal(body, user_key, account);
  if (const auto* refusal = std::get_if<SignalRefusal>(&read)) {
    // The text is passed as an argument and not as the format, so braces in it are not read as
    // placeholders.
    if (!refusal->warning.empty())
      ctx.log.service->warn("{}", refusal->warning);
    return error_reply(400, refusal->message);
  }
  MasterSignal& signal = std::get<MasterSignal>(read);

  // Recorded before the control state is looked at, so a blocked signal leaves two events: this
  // one and master_signal_blocked.
  ctx.events.add("master_signal", user_key, account, signal.summary);
  const ControlState control = ctx.control.get();
  size_t filled = 0;
  if (!control.allowed) {
    ctx.log.service->warn("master/signal blocked by cloud control userKey={}", user_key);
    ctx.events.add("master_signal_blocked", user_key, account,
                   Json{{"reason", "cloud_disallowed"}});
  } else {
    filled = fan_out(ctx, signal);
  }
  ctx.log.service->info("master/signal userKey={} local_followers={} allowed={}", user_key, filled,
                        control.allowed ? "True" : "False");
  // The relay takes the payload by move, so it must come after fan_out, and nothing below may read
  // signal.payload. The reply's "async" says only that the payload was handed over, not that the
  // cloud took it.
  const bool relayed = control.allowed && ctx.start_relay;
  if (relayed)
    ctx.start_relay(cloud_url, std::move(signal.payload));
  return http::json_reply(200, Json{{"status", "success"},
                                    {"local_followers", filled},
                                    {"cloud", relayed ? "async" : "skipped"},
                                    {"allowed", control.allowed},
                                    {"message", control.allowed ? Json() : Json(BLOCKED_MESSAGE)}});
}

http::Reply follower_orders(ServiceContext& ctx, const http::Request& request) {
  // Views into the request's query, read without copies.
  auto param = [&](std::string_view key) {
    // The views point into `request` and hold only while it lives; the event below therefore gets
    // strings of its own.
    return request.query_value(key).value_or(std::string_view());
  };
  std::string_view user_key = param("userKey");
  if (user_key.empty())
    user_key = param("userID");
  const std::string_view account = param("account");
  if (user_key.empty() || account.empty())
    return http::raw_json_reply(200, "[]");

  // Noted before the queue is looked at, so a poll that finds nothing counts as a poll too.
  ctx.sessions.note_poll(user_key, account);
  const auto items = ctx.queues.pop_all(user_key, account);
  if (items.empty())
    return http::raw_json_reply(200, "[]");
  // Only polls that deliver something become events; idle ones return above.
  ctx.events.add("follower_poll", std::string(user_key), std::string(account),
                 Json{{"items", items.size()}});
  // Each item's text was made once when it was queued; the reply only joins them.
  size_t size = 2;
  // Two brackets, plus each text and one comma. Texts of 10 and 20 bytes give 2 + 11 + 21 = 34,
  // one more than the 33 written, so the buffer need not grow.
  for (const auto& item : items)
    size += item->compact.size() + 1;
  std::string text;
  text.reserve(size + 1);
  text.push_back('[');
  for (size_t i = 0; i < items.size(); ++i) {
    if (i != 0)
      text.push_back(',');
    text.append(items[i]->compact);
  }
  text.push_back(']');
  return http::raw_json_reply(200, std::move(text));
}

}  // namespace korvane::bridge::routes
