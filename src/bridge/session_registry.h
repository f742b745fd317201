#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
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

// Sessions are removed only to make room for new ones, so their number is bounded: in all, and
// under one user key.
inline constexpr size_t MAX_SESSIONS = 4096;
inline constexpr size_t MAX_SESSIONS_PER_USER_KEY = 512;
// Of them, this many are kept for the configured user key: sessions under other keys stop short
// of it, so that a flood of them cannot keep out the user's own EAs.
inline constexpr size_t SESSIONS_KEPT_FOR_OWN_KEY = MAX_SESSIONS_PER_USER_KEY;
// With no room left, a new session takes the place of one no EA relies on, under every key, the
// configured one included: first the oldest master that never posted a signal or follower that
// never polled (a follower only once it was registered this long ago, time for its first poll),
// then, when the room is its key's, the master of that key whose last signal is the oldest. A
// follower that polled keeps its place.
inline constexpr std::chrono::seconds RECLAIM_UNPOLLED_AFTER{5};
// A master whose place was taken is kept as its record alone, so that its next signal finds its
// cloud URL and registers it again. Past this many, the user key with the most of them forgets
// its newest: a flood's masters are parked after the ones registered before it.
inline constexpr size_t MAX_PARKED_MASTERS = MAX_SESSIONS;

// The longest user key, account, trading server or company name (as text, or as JSON when not a
// text) a session or a signal may carry, and the longest cloud URL, in bytes.
inline constexpr size_t MAX_TEXT_FIELD_BYTES = 256;
inline constexpr size_t MAX_CLOUD_URL_BYTES = 2048;

struct SessionLimits {
  size_t max_sessions = MAX_SESSIONS;
  size_t max_per_user_key = MAX_SESSIONS_PER_USER_KEY;
  size_t kept_for_own_key = SESSIONS_KEPT_FOR_OWN_KEY;
  std::chrono::seconds reclaim_unpolled_after = RECLAIM_UNPOLLED_AFTER;
  size_t max_parked_masters = MAX_PARKED_MASTERS;

  // The sessions in all that registrations under other keys may fill.
  size_t max_for_other_keys() const {
    return max_sessions > kept_for_own_key ? max_sessions - kept_for_own_key : 0;
  }
};

// What a registration came to: the stored record, or why a new session was refused; and the
// sessions whose places it took (a master among them is parked) and the parked masters
// forgotten to park them.
struct Registration {
  enum Refusal { kNone, kTooManySessions, kTooManyForUserKey };
  SessionPtr session;
  Refusal refused = kNone;
  std::vector<SessionPtr> taken;
  std::vector<SessionPtr> forgotten;
};

// The master a signal comes from: its session, or the record kept when its place was taken.
struct MasterLookup {
  SessionPtr session;
  bool parked = false;
};

// Gives the configured user key ("" when none); asked only when room must be made, outside the
// registry's lock, as it may read the configuration.
using OwnKey = std::function<std::string()>;

// Which EAs have registered, in the order they first registered.
class SessionRegistry {
 public:
  explicit SessionRegistry(SessionLimits limits = {}) : limits_(limits) {}

  // Builds the record from `fields` (mode, userKey, account, cloudUrl, accountServer,
  // accountCompany) and stores it, replacing a record with the same id in its place. A new
  // session past the limits takes the place of one no EA relies on, or is refused; a known one
  // may always register again. Only the configured key's sessions (`own_key`) may take the room
  // kept for it.
  Registration register_bounded(const Json& fields, const OwnKey& own_key = {}) EXCLUDES(mutex_);
  // As register_bounded; nothing when refused.
  SessionPtr register_session(const Json& fields) EXCLUDES(mutex_);

  // A follower's poll: its session is one an EA relies on.
  void note_poll(std::string_view user_key, std::string_view account) EXCLUDES(mutex_);
  // A signal's master: its session, marked as one that posted; else its parked record, if any.
  MasterLookup master_for_signal(std::string_view user_key, std::string_view account)
      EXCLUDES(mutex_);
  // Registers a parked master again, as register_bounded would (under the same limits); while no
  // place can be found it stays parked.
  Registration restore_parked(const SessionPtr& parked, const OwnKey& own_key) EXCLUDES(mutex_);
  size_t parked_count() const EXCLUDES(mutex_);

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
    // A follower that polled, a master that posted: a session an EA relies on.
    bool used = false;
    // When a master last posted, in signals counted by the registry; 0 before the first.
    std::uint64_t last_signal = 0;
  };

  // Stores a new or known record, with the room asked of `own_key` only when there is none for
  // it whatever the configured key.
  Registration store(SessionPtr stored, const OwnKey& own_key) EXCLUDES(mutex_);
  Registration store_locked(SessionPtr stored, std::string_view own_key) REQUIRES(mutex_);
  // Why a new session of `user_key` finds no room, or kNone.
  Registration::Refusal no_room_for(std::string_view user_key, std::string_view own_key) const
      REQUIRES(mutex_);
  // The position of the session whose place a new one of `user_key` may take, or the number of
  // sessions when there is none.
  size_t place_to_take(Registration::Refusal why, std::string_view user_key,
                       std::string_view own_key) const REQUIRES(mutex_);
  // Removes the session at `position`, parking it if it is a master.
  void take_place(size_t position, Registration& registration) REQUIRES(mutex_);
  void park(SessionPtr master, Registration& registration) REQUIRES(mutex_);
  void unpark(const std::string& session_id) REQUIRES(mutex_);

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
  // The signals of registered masters so far: the clock of Use::last_signal.
  std::uint64_t signals_ GUARDED_BY(mutex_) = 0;
  // Masters whose places were taken, by session id; and the ids by user key, oldest parked first.
  std::unordered_map<std::string, SessionPtr> parked_ GUARDED_BY(mutex_);
  std::unordered_map<std::string, std::vector<std::string>> parked_by_key_ GUARDED_BY(mutex_);
};

}  // namespace korvane::bridge
