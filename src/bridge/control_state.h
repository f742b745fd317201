#pragma once

#include <cstdint>
#include <string>

#include "base/json.h"
#include "base/mutex.h"

namespace korvane::bridge {

inline constexpr std::int64_t DEFAULT_MAX_FOLLOWERS = 5;

// What the cloud last said about the user's rights; it governs every session of the service.
struct ControlState {
  bool allowed = true;
  std::int64_t max_followers = DEFAULT_MAX_FOLLOWERS;  // -1: no limit
  Json denied_accounts = Json::array();
  double updated_at = 0;
  std::string user_key;

  Json to_json() const;
};

// The one control state of the process: copied out whole, merged in member by member.
class ControlStateStore {
 public:
  ControlState get() const EXCLUDES(mutex_);
  // Merges `allowed`, `max_followers`, `denied_accounts` and `user_key` of the update where
  // they are usable; values that are not are skipped silently.
  void update(const Json& update) EXCLUDES(mutex_);

 private:
  mutable Mutex mutex_;
  ControlState state_ GUARDED_BY(mutex_);
};

}  // namespace korvane::bridge
