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

namespace {

void append_session_id(std::string& out, std::string_view mode, std::string_view user_key,
                       std::string_view account) {
  out.append(mode).append(":").append(user_key).append(":").append(account);
}

}  // namespace

std::string make_session_id(std::string_view mode, std::string_view user_key,
                            std::string_view account) {
  std::string id;
  id.reserve(mode.size() + user_key.size() + account.size() + 2);
  append_session_id(id, mode, user_key, account);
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

Registration SessionRegistry::register_bounded(const Json& fields, const OwnKey& own_key) {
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
  return store(std::move(record), own_key);
}

Registration SessionRegistry::store(SessionPtr stored, const OwnKey& own_key) {
  {
    MutexLock lock(mutex_);
    // Room under the plainest bounds is room whatever the configured key is.
    if (index_.count(stored->session_id) != 0 ||
        no_room_for(stored->userKey, {}) == Registration::kNone)
      return store_locked(std::move(stored), {});
  }
  const std::string own = own_key ? own_key() : std::string();
  MutexLock lock(mutex_);
  return store_locked(std::move(stored), own);
}

Registration::Refusal SessionRegistry::no_room_for(std::string_view user_key,
                                                   std::string_view own_key) const {
  auto count = count_by_key_.find(std::string(user_key));
  if (count != count_by_key_.end() && count->second >= limits_.max_per_user_key)
    return Registration::kTooManyForUserKey;
  if (sessions_.size() >= limits_.max_sessions)
    return Registration::kTooManySessions;
  if (!own_key.empty() && user_key == own_key)
    return Registration::kNone;
  // Other keys fill the room that the configured key's sessions leave, up to their own bound.
  auto own = own_key.empty() ? count_by_key_.end() : count_by_key_.find(std::string(own_key));
  const size_t own_count = own == count_by_key_.end() ? 0 : own->second;
  if (sessions_.size() - own_count >= limits_.max_for_other_keys())
    return Registration::kTooManySessions;
  return Registration::kNone;
}

size_t SessionRegistry::place_to_take(Registration::Refusal why, std::string_view user_key,
                                      std::string_view own_key) const {
  // A key's room is made under that key; the room of all, under the keys that share it.
  auto in_pool = [&](const SessionRecord& s) {
    if (why == Registration::kTooManyForUserKey)
      return s.userKey == user_key;
    return own_key.empty() || user_key == own_key || s.userKey != own_key;
  };
  const auto registered_before = std::chrono::steady_clock::now() - limits_.reclaim_unpolled_after;
  // A master that posts gives up its place only under its own key, whose room no other key can
  // fill: the room of all is made of sessions no EA ever used, so that a flood under other keys
  // cannot set the masters that post to be parked and registered again with each signal.
  const bool posted_masters_too = why == Registration::kTooManyForUserKey;
  size_t least_recent_master = sessions_.size();
  for (size_t i = 0; i < sessions_.size(); ++i) {
    const SessionRecord& s = *sessions_[i];
    const Use& use = uses_[i];
    if (!in_pool(s))
      continue;
    if (s.mode == "master") {
      if (!use.used)
        return i;
      if (posted_masters_too && (least_recent_master == sessions_.size() ||
                                 use.last_signal < uses_[least_recent_master].last_signal))
        least_recent_master = i;
    } else if (!use.used && use.registered <= registered_before) {
      return i;
    }
  }
  return least_recent_master;
}

void SessionRegistry::take_place(size_t position, Registration& registration) {
  SessionPtr gone = sessions_[position];
  sessions_.erase(sessions_.begin() + static_cast<std::ptrdiff_t>(position));
  uses_.erase(uses_.begin() + static_cast<std::ptrdiff_t>(position));
  index_.erase(gone->session_id);
  for (auto& [id, at] : index_) {
    if (at > position)
      --at;
  }
  if (--count_by_key_[gone->userKey] == 0)
    count_by_key_.erase(gone->userKey);
  if (gone->mode == "follower") {
    auto& followers = followers_by_key_[gone->userKey];
    followers.erase(std::find(followers.begin(), followers.end(), gone));
    if (followers.empty())
      followers_by_key_.erase(gone->userKey);
    --follower_count_;
  } else {
    park(gone, registration);
  }
  registration.taken.push_back(std::move(gone));
}

void SessionRegistry::park(SessionPtr master, Registration& registration) {
  if (limits_.max_parked_masters == 0)
    return;
  if (parked_.size() >= limits_.max_parked_masters) {
    // The key with the most parked masters forgets its newest: a flood forgets its own.
    auto most = parked_by_key_.begin();
    for (auto it = parked_by_key_.begin(); it != parked_by_key_.end(); ++it) {
      if (it->second.size() > most->second.size())
        most = it;
    }
    const std::string newest = most->second.back();
    registration.forgotten.push_back(parked_.at(newest));
    unpark(newest);
  }
  parked_by_key_[master->userKey].push_back(master->session_id);
  const std::string id = master->session_id;
  parked_.insert_or_assign(id, std::move(master));
}

void SessionRegistry::unpark(const std::string& session_id) {
  auto it = parked_.find(session_id);
  if (it == parked_.end())
    return;
  const std::string key = it->second->userKey;
  parked_.erase(it);
  auto& ids = parked_by_key_[key];
  ids.erase(std::find(ids.begin(), ids.end(), session_id));
  if (ids.empty())
    parked_by_key_.erase(key);
}

Registration SessionRegistry::store_locked(SessionPtr stored, std::string_view own_key) {
  Registration registration;
  auto known = index_.find(stored->session_id);
  if (known != index_.end()) {
    sessions_[known->second] = stored;
    if (stored->mode == "follower") {
      for (auto& follower : followers_by_key_[stored->userKey]) {
        if (follower->session_id == stored->session_id)
          follower = stored;
      }
    }
    registration.session = std::move(stored);
    return registration;
  }
  // Checked and stored under one lock, so concurrent registrations cannot pass the bounds.
  while (auto why = no_room_for(stored->userKey, own_key)) {
    const size_t position = place_to_take(why, stored->userKey, own_key);
    if (position == sessions_.size()) {
      registration.refused = why;
      return registration;
    }
    take_place(position, registration);
  }
  unpark(stored->session_id);
  index_.emplace(stored->session_id, sessions_.size());
  ++count_by_key_[stored->userKey];
  sessions_.push_back(stored);
  uses_.push_back(Use{std::chrono::steady_clock::now()});
  if (stored->mode == "follower") {
    followers_by_key_[stored->userKey].push_back(stored);
    ++follower_count_;
  }
  registration.session = std::move(stored);
  return registration;
}

void SessionRegistry::note_poll(std::string_view user_key, std::string_view account) {
  // Made for every poll; the thread keeps the id's room from one poll to the next.
  thread_local std::string id;
  id.clear();
  append_session_id(id, "follower", user_key, account);
  MutexLock lock(mutex_);
  if (auto it = index_.find(id); it != index_.end())
    uses_[it->second].used = true;
}

MasterLookup SessionRegistry::master_for_signal(std::string_view user_key,
                                                std::string_view account) {
  const std::string id = make_session_id("master", user_key, account);
  MutexLock lock(mutex_);
  if (auto it = index_.find(id); it != index_.end()) {
    Use& use = uses_[it->second];
    use.used = true;
    use.last_signal = ++signals_;
    return {sessions_[it->second], false};
  }
  if (auto it = parked_.find(id); it != parked_.end())
    return {it->second, true};
  return {};
}

Registration SessionRegistry::restore_parked(const SessionPtr& parked, const OwnKey& own_key) {
  {
    MutexLock lock(mutex_);
    if (parked_.find(parked->session_id) == parked_.end()) {
      // Registered again meanwhile, or forgotten: as it stands now.
      Registration registration;
      if (auto it = index_.find(parked->session_id); it != index_.end())
        registration.session = sessions_[it->second];
      return registration;
    }
  }
  Registration registration = store(parked, own_key);
  MutexLock lock(mutex_);
  if (auto it = index_.find(parked->session_id); registration.session && it != index_.end()) {
    Use& use = uses_[it->second];
    use.used = true;
    use.last_signal = ++signals_;
  }
  return registration;
}

size_t SessionRegistry::parked_count() const {
  MutexLock lock(mutex_);
  return parked_.size();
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
