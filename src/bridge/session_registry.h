#pragma once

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

// Which EAs have registered, in the order they first registered.
class SessionRegistry {
 public:
  // Builds the record from `fields` (mode, userKey, account, cloudUrl, accountServer,
  // accountCompany) and stores it, replacing a record with the same id in its place.
  SessionPtr register_session(const Json& fields) EXCLUDES(mutex_);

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
  mutable Mutex mutex_;
  std::vector<SessionPtr> sessions_ GUARDED_BY(mutex_);
  std::unordered_map<std::string, size_t> index_ GUARDED_BY(mutex_);
  // Follower sessions by user key, each list in registry order: the fan-out's lookup.
  std::unordered_map<std::string, std::vector<SessionPtr>> followers_by_key_ GUARDED_BY(mutex_);
  size_t follower_count_ GUARDED_BY(mutex_) = 0;
};

}  // namespace korvane::bridge
