/*
 * Keeps the rights the cloud last sent and merges each new answer into them. update reads the
 * members out of the JSON first, then assigns the usable ones under one lock; get copies the whole
 * state under the same lock, so a reader never sees half an update.
 */
#include "bridge/control_state.h"

#include <cmath>
#include <limits>
#include <optional>

#include "bridge/clock.h"
#include "common/json_rules.h"
#include "common/strings.h"

namespace korvane::bridge {

namespace {

// A quota read as a whole number: numbers cut toward zero, booleans as 1 and 0, decimal texts.
std::optional<std::int64_t> quota_value(const Json& value) {
  switch (value.type()) {
    case Json::value_t::boolean:
      return value.get<bool>() ? 1 : 0;
    case Json::value_t::number_integer:
      return value.get<std::int64_t>();
    case Json::value_t::number_unsigned: {
      auto u = value.get<std::uint64_t>();
      // Above 9223372036854775807 the cast would wrap to a negative quota, so the value counts as
      // unusable.
      if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return std::nullopt;
      }
      return static_cast<std::int64_t>(u);
    }
    case Json::value_t::number_float: {
      // 7.9 gives 7 and -1.5 gives -1, which means no limit. The bound lies just below 2^63 (about
      // 9.223e18), because casting a double outside the int64_t range is undefined.
      double d = std::trunc(value.get<double>());
      if (!std::isfinite(d) || std::fabs(d) >= 9.2e18)
        return std::nullopt;
      return static_cast<std::int64_t>(d);
    }
    case Json::value_t::string:
      return common::parse_whole_number(value.get_ref<const std::string&>());
    default:
      return std::nullopt;
  }
}

}  // namespace

Json ControlState::to_json() const {
  return Json{{"allowed", allowed},
              {"max_followers", max_followers},
              {"denied_accounts", denied_accounts},
              {"updated_at", updated_at},
              {"user_key", user_key}};
}

ControlState ControlStateStore::get() const {
  MutexLock lock(mutex_);
  return state_;
}

void ControlStateStore::update(const Json& update) {
  if (!update.is_object())
    return;
  // Everything is worked out before the lock is taken; the lock covers only the assignments.
  const Json* allowed = common::member(update, "allowed");
  std::optional<std::int64_t> quota;
  if (const Json* value = common::member(update, "max_followers"))
    quota = quota_value(*value);
  const Json* denied = common::member(update, "denied_accounts");
  const bool take_denied = denied != nullptr && denied->is_array();
  std::optional<std::string> user_key;
  if (common::member_non_empty(update, "user_key"))
    user_key = common::as_text(update.at("user_key"));
  const double now = now_seconds();

  MutexLock lock(mutex_);
  if (allowed != nullptr)
    state_.allowed = common::is_non_empty(*allowed);
  if (quota)
    state_.max_followers = *quota;
  if (take_denied)
    state_.denied_accounts = *denied;
  if (user_key)
    state_.user_key = std::move(*user_key);
  // Set for every update that is an object, even one with no usable member.
  state_.updated_at = now;
}

}  // namespace korvane::bridge
