#include "bridge/signal_path.h"

#include "bridge/clock.h"
#include "bridge/service_context.h"

namespace korvane::bridge {

size_t fan_out(ServiceContext& ctx, const MasterSignal& signal) {
  const std::string& user_key = signal.user_key;
  const auto followers = ctx.sessions.followers_of(user_key);
  if (followers.empty())
    return 0;
  Json stamped = signal.payload;
  stamped["serverReceivedTime"] = now_seconds();
  stamped["bridgeLocal"] = true;
  // One immutable item, shared by every queue it enters.
  const QueueItemPtr item = make_queue_item(stamped, signal.closes);
  // Every fanout record is made before the locks are taken; under them only its queue_depth
  // is filled in.
  Json detail = signal.summary;
  detail["queue_depth"] = 0;
  std::vector<std::string_view> accounts;
  std::vector<EventRecord> records;
  accounts.reserve(followers.size());
  records.reserve(followers.size());
  for (const auto& follower : followers) {
    accounts.push_back(follower->account);
    records.push_back(EventLog::make_record("fanout", user_key, follower->account, detail));
  }
  ctx.queues.push_each(user_key, accounts, item, [&records](size_t index, size_t depth) {
    EventRecord record = std::move(records[index]);
    record.detail["queue_depth"] = depth;
    return record;
  });
  return followers.size();
}

size_t local_follower_count(const ServiceContext& ctx, const std::string& user_key) {
  return ctx.sessions.count_followers_of(user_key);
}

}  // namespace korvane::bridge
