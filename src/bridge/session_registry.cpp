/*
 * Keeps the registered sessions in registration order, with lookups by id and by user key beside
 * them. sessions_ and uses_ run in parallel, and index_ maps an id to its position in both; the
 * follower lists and counts repeat part of this for speed. One mutex guards them all, so a change
 * to one must update the others under the same lock. Renewing a session stores a new record
 * instead of altering the old one, and readers receive shared pointers that stay valid after a
 * session is dropped.
 */
#include "bridge/session_registry.h"

#include <algorithm>

#include "common/json_rules.h"
#include "common/strings.h"

namespace korvane::bridge {

Json SessionRecord::to_json() const {
  return Json{{"session_id", session_id},
              {"mode", mode},
              {"userKey", userKey},
              {"account", account},
              {"cloudUrl", cloudUrl},
              {"accountServer", accountServer},
              {"accountCompany", accountCompany}};
}

// Mode, key and account together identify a session: follower, K1 and 1001 give
// "follower:K1:1001". The same account can thus be registered both as master and as follower. The
// 2 in the reserve is for the colons.
std::string make_session_id(std::string_view mode, std::string_view user_key,
                            std::string_view account) {
  std::string id;
  id.reserve(mode.size() + user_key.size() + account.size() + 2);
  id.append(mode).append(":").append(user_key).append(":").append(account);
  return id;
}

// Drops the reason for a refusal; the caller sees only a null pointer.
SessionPtr SessionRegistry::register_session(const Json& fields) {
  return register_bounded(fields).session;
}

SessionLimits SessionRegistry::limits() const {
  MutexLock lock(mutex_);
  return limits_;
}

void SessionRegistry::set_limits(SessionLimits limits) {
  MutexLock lock(mutex_);
  limits_ = limits;
}

// Builds the record before taking the lock, then adds it or replaces the one with the same id.
// Fields without a mode make a follower. own_key opens the places that other keys may not use, but
// does not lift the bound per user key.
Registration SessionRegistry::register_bounded(const Json& fields, bool own_key) {
  auto record = std::make_shared<SessionRecord>();
  const Json* mode = common::member(fields, "mode");
  record->mode = mode ? common::as_text(*mode) : "follower";
  record->userKey = common::member_text(fields, {"userKey"});
  record->account = common::member_text(fields, {"account"});
  record->cloudUrl = common::with_one_trailing_slash(common::member_text(fields, {"cloudUrl"}));
  if (const Json* server = common::member(fields, "accountServer"))
    record->accountServer = *server;
  if (const Json* company = common::member(fields, "accountCompany")) {
    record->accountCompany = *company;
  }
  record->session_id = make_session_id(record->mode, record->userKey, record->account);
  SessionPtr stored = record;

  MutexLock lock(mutex_);
  // A known id skips both bounds, so an EA can renew its session even when the registry is full.
  if (index_.find(stored->session_id) == index_.end()) {
    // Checked and stored under one lock, so concurrent registrations cannot pass the bound.
    if (sessions_.size() >= (own_key ? limits_.max_sessions : limits_.max_for_other_keys()))
      return {nullptr, Registration::kTooManySessions};
    auto count = count_by_key_.find(stored->userKey);
    if (count != count_by_key_.end() && count->second >= limits_.max_per_user_key)
      return {nullptr, Registration::kTooManyForUserKey};
  }
  // The current size is the position that push_back gives the new record, so index_ is right only
  // if the record is appended under this same lock.
  auto [it, inserted] = index_.try_emplace(stored->session_id, sessions_.size());
  if (inserted) {
    ++count_by_key_[stored->userKey];
    sessions_.push_back(stored);
    uses_.push_back(Use{std::chrono::steady_clock::now(), false});
    if (stored->mode == "follower") {
      followers_by_key_[stored->userKey].push_back(stored);
      ++follower_count_;
    }
  } else {
    // The position and the entry in uses_ stay as they were: renewing neither resets the
    // registration time nor forgets that the follower has polled.
    sessions_[it->second] = stored;
    if (stored->mode == "follower") {
      // The follower list must hold the same pointer as sessions_. Otherwise followers_of would
      // hand out the old record, and reclaim_unpolled_follower, which searches by pointer, would
      // not find it.
      for (auto& follower : followers_by_key_[stored->userKey]) {
        if (follower->session_id == stored->session_id)
          follower = stored;
      }
    }
  }
  return {stored, Registration::kNone};
}

// A poll from a follower that is not registered changes nothing.
void SessionRegistry::note_poll(std::string_view user_key, std::string_view account) {
  const std::string id = make_session_id("follower", user_key, account);
  MutexLock lock(mutex_);
  if (auto it = index_.find(id); it != index_.end())
    uses_[it->second].polled = true;
}

// Drops the follower that registered first among those that never polled, are not of keep_key and
// are old enough; null when there is none. The caller has to clear its order queue.
SessionPtr SessionRegistry::reclaim_unpolled_follower(std::string_view keep_key) {
  MutexLock lock(mutex_);
  // The waiting time gives a new follower the chance of a first poll before its place can be
  // taken.
  const auto registered_before = std::chrono::steady_clock::now() - limits_.reclaim_unpolled_after;
  size_t found = sessions_.size();
  for (size_t i = 0; i < sessions_.size(); ++i) {
    const SessionPtr& s = sessions_[i];
    if (s->mode == "follower" && !uses_[i].polled && s->userKey != keep_key &&
        uses_[i].registered <= registered_before) {
      found = i;
      break;
    }
  }
  if (found == sessions_.size())
    return nullptr;
  SessionPtr gone = sessions_[found];
  sessions_.erase(sessions_.begin() + static_cast<std::ptrdiff_t>(found));
  uses_.erase(uses_.begin() + static_cast<std::ptrdiff_t>(found));
  index_.erase(gone->session_id);
  // Erasing closes the gap, so later positions move down by one: with position 2 removed, 3
  // becomes 2 and 4 becomes 3, while 0 and 1 stay. This walks the whole index, which is acceptable
  // as it happens only when the registry is full.
  for (auto& [id, position] : index_) {
    if (position > found)
      --position;
  }
  auto& followers = followers_by_key_[gone->userKey];
  followers.erase(std::find(followers.begin(), followers.end(), gone));
  if (followers.empty())
    followers_by_key_.erase(gone->userKey);
  // Entries that reach zero are removed, so the maps do not grow with every key ever seen.
  if (--count_by_key_[gone->userKey] == 0)
    count_by_key_.erase(gone->userKey);
  --follower_count_;
  return gone;
}

SessionPtr SessionRegistry::get(std::string_view session_id) const {
  MutexLock lock(mutex_);
  auto it = index_.find(std::string(session_id));
  return it == index_.end() ? nullptr : sessions_[it->second];
}

// get takes the lock itself, so this must not be called with mutex_ held.
SessionPtr SessionRegistry::find_follower(std::string_view user_key,
                                          std::string_view account) const {
  return get(make_session_id("follower", user_key, account));
}

// Returns a copy, so callers can go through it without the lock; later registrations do not show
// in it.
std::vector<SessionPtr> SessionRegistry::list_all() const {
  MutexLock lock(mutex_);
  return sessions_;
}

std::vector<SessionPtr> SessionRegistry::list_followers() const {
  std::vector<SessionPtr> followers;
  MutexLock lock(mutex_);
  followers.reserve(follower_count_);
  std::copy_if(sessions_.begin(), sessions_.end(), std::back_inserter(followers),
               [](const SessionPtr& s) { return s->mode == "follower"; });
  return followers;
}

// An unknown key gives an empty list and leaves no entry behind, as find, unlike operator[], does
// not insert.
std::vector<SessionPtr> SessionRegistry::followers_of(std::string_view user_key) const {
  MutexLock lock(mutex_);
  auto it = followers_by_key_.find(std::string(user_key));
  return it == followers_by_key_.end() ? std::vector<SessionPtr>{} : it->second;
}

// Counts without copying the list of pointers.
size_t SessionRegistry::count_followers_of(std::string_view user_key) const {
  MutexLock lock(mutex_);
  auto it = followers_by_key_.find(std::string(user_key));
  return it == followers_by_key_.end() ? 0 : it->second.size();
}

size_t SessionRegistry::size() const {
  MutexLock lock(mutex_);
  return sessions_.size();
}

size_t SessionRegistry::follower_count() const {
  MutexLock lock(mutex_);
  return follower_count_;
}

}  // namespace korvane::bridge
