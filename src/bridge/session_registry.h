#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/json.h"
#include "base/mutex.h"

namespace korvane::bridge {

// One registered EA session. Never changed once stored: a re-registration stores a new one.
struct SessionRecord {
  std::string session_id;
  std::string mode;
  std::string userKey;
  std::string account;
  std::string cloudUrl;
  Json accountServer = "";
  Json accountCompany = "";

  Json to_json() const;
};
using SessionPtr = std::shared_ptr<const SessionRecord>;

std::string make_session_id(std::string_view mode, std::string_view user_key,
                            std::string_view account);

// Sessions are never removed, so their number is bounded: in all, and under one user key.
inline constexpr size_t MAX_SESSIONS = 4096;
inline constexpr size_t MAX_SESSIONS_PER_USER_KEY = 512;
// Of them, this many are kept for the configured user key: registrations under other keys
// stop short of it, so that a flood of them cannot keep out the user's own EAs.
inline constexpr size_t SESSIONS_KEPT_FOR_OWN_KEY = MAX_SESSIONS_PER_USER_KEY;
// With no room left, a follower session that was registered at least this long ago and has
// never polled (no EA relies on it) may give its place to a new one, oldest first. Masters and
// followers that polled keep theirs: a master may be silent for hours.
inline constexpr std::chrono::seconds RECLAIM_UNPOLLED_AFTER{60};

// The longest user key, account, trading server or company name (as text, or as JSON when not a
// text) a session or a signal may carry, and the longest cloud URL, in bytes.
inline constexpr size_t MAX_TEXT_FIELD_BYTES = 256;
inline constexpr size_t MAX_CLOUD_URL_BYTES = 2048;

struct SessionLimits {
  size_t max_sessions = MAX_SESSIONS;
  size_t max_per_user_key = MAX_SESSIONS_PER_USER_KEY;
  size_t kept_for_own_key = SESSIONS_KEPT_FOR_OWN_KEY;
  std::chrono::seconds reclaim_unpolled_after = RECLAIM_UNPOLLED_AFTER;

  // The sessions in all that registrations under other keys may fill.
  size_t max_for_other_keys() const {
    return max_sessions > kept_for_own_key ? max_sessions - kept_for_own_key : 0;
  }
};

// What a registration came to: the stored record, or why a new session was refused.
struct Registration {
  enum Refusal { kNone, kTooManySessions, kTooManyForUserKey };
  SessionPtr session;
  Refusal refused = kNone;
};

// Which EAs have registered, in the order they first registered.
class SessionRegistry {
 public:
  explicit SessionRegistry(SessionLimits limits = {}) : limits_(limits) {}

  // Builds the record from `fields` (mode, userKey, account, cloudUrl, accountServer,
  // accountCompany) and stores it, replacing a record with the same id in its place. A new
  // session past the limits is refused; a known one may always register again. Only
  // `own_key` (the configured user key's) may take the room kept for it.
  Registration register_bounded(const Json& fields, bool own_key = false) EXCLUDES(mutex_);
  // As register_bounded; nothing when refused.
  SessionPtr register_session(const Json& fields) EXCLUDES(mutex_);

  // A follower's poll: its session is one an EA relies on.
  void note_poll(std::string_view user_key, std::string_view account) EXCLUDES(mutex_);
  // Removes the oldest follower session not under `keep_key` that has never polled and was
  // registered at least reclaim_unpolled_after ago; nothing when there is none.
  SessionPtr reclaim_unpolled_follower(std::string_view keep_key) EXCLUDES(mutex_);

  SessionLimits limits() const EXCLUDES(mutex_);
  void set_limits(SessionLimits limits) EXCLUDES(mutex_);

  SessionPtr get(std::string_view session_id) const EXCLUDES(mutex_);
  SessionPtr find_follower(std::string_view user_key, std::string_view account) const
      EXCLUDES(mutex_);
  std::vector<SessionPtr> list_all() const EXCLUDES(mutex_);
  std::vector<SessionPtr> list_followers() const EXCLUDES(mutex_);
  // The follower sessions whose user key is exactly `user_key`, in registry order.
  std::vector<SessionPtr> followers_of(std::string_view user_key) const EXCLUDES(mutex_);
  size_t count_followers_of(std::string_view user_key) const EXCLUDES(mutex_);
  size_t size() const EXCLUDES(mutex_);
  size_t follower_count() const EXCLUDES(mutex_);

 private:
  struct Use {
    std::chrono::steady_clock::time_point registered;
    bool polled = false;
  };

  mutable Mutex mutex_;
  std::vector<SessionPtr> sessions_ GUARDED_BY(mutex_);
  // Beside each session, in the same order.
  std::vector<Use> uses_ GUARDED_BY(mutex_);
  std::unordered_map<std::string, size_t> index_ GUARDED_BY(mutex_);
  // Follower sessions by user key, each list in registry order: the fan-out's lookup.
  std::unordered_map<std::string, std::vector<SessionPtr>> followers_by_key_ GUARDED_BY(mutex_);
  size_t follower_count_ GUARDED_BY(mutex_) = 0;
  // Sessions of either mode by user key: the per-key limit's count.
  std::unordered_map<std::string, size_t> count_by_key_ GUARDED_BY(mutex_);
  SessionLimits limits_ GUARDED_BY(mutex_);
};

}  // namespace korvane::bridge
