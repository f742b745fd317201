#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "base/mutex.h"
#include "bridge/rate_limits.h"

namespace korvane::bridge::http {

// Bytes the service holds for its callers at once, across every connection of both listeners:
// unfinished request heads, request bodies, and replies waiting for their caller to read them.
// Each request is bounded on its own (a 64 KiB head, a 1 MiB body), but thousands of them
// together would not be; past this a request is refused as busy (503, Retry-After) and its
// connection closed.
inline constexpr size_t REQUEST_BYTES_IN_FLIGHT = 128 * 1024 * 1024;
// A request (or reply) that holds at most this much is small: every signal, poll and
// registration an EA sends.
inline constexpr size_t SMALL_REQUEST_BYTES = 32 * 1024;
// Of the bytes in flight, the part only small requests may take: large or slow ones fill at
// most the rest, so an EA's signal always finds room.
inline constexpr size_t SMALL_REQUEST_RESERVE = 32 * 1024 * 1024;
// What a connection may hold without asking the budget (what is left of its last request, or
// a request of a few KB): the connection cap bounds these, and the hot requests take no lock.
inline constexpr size_t CONNECTION_FREE_BYTES = 8 * 1024;
// A large request finds room by taking it from unfinished requests that have held theirs at
// least this long; a small one takes it from the oldest unfinished request, however young.
inline constexpr std::chrono::milliseconds STALE_HOLD{1000};

// One connection's share of the budget. The budget may take it back while the connection waits
// for its caller (a request still arriving, a reply not yet read): the connection must then end.
// A holder gives everything back (`RequestBudget::release`) before it goes.
class BudgetHolder {
 public:
  BudgetHolder() = default;
  virtual ~BudgetHolder() = default;
  BudgetHolder(const BudgetHolder&) = delete;
  BudgetHolder& operator=(const BudgetHolder&) = delete;

 protected:
  // Its bytes were given to another request: the connection ends soon, on its own loop. Called
  // with the budget's lock held, from any thread.
  virtual void yield() = 0;

 private:
  friend class RequestBudget;
  // All guarded by the budget's lock.
  size_t held_ = 0;
  bool waiting_ = false;
  bool yielded_ = false;
  std::int64_t since_ = 0;
  // In the budget's list of holders, oldest first.
  BudgetHolder* prev_ = nullptr;
  BudgetHolder* next_ = nullptr;
};

// A count of bytes held by connections, never above its capacity, with a reserve for small
// requests; when a request finds no room, the oldest holders waiting for their callers yield
// theirs.
class RequestBudget {
 public:
  explicit RequestBudget(size_t capacity = REQUEST_BYTES_IN_FLIGHT,
                         size_t small_reserve = SMALL_REQUEST_RESERVE,
                         std::chrono::milliseconds stale = STALE_HOLD)
      : capacity_(capacity), small_reserve_(small_reserve), stale_(stale) {}
  RequestBudget(const RequestBudget&) = delete;
  RequestBudget& operator=(const RequestBudget&) = delete;

  // Sets what `holder` holds to `bytes` (0 gives everything back). `waiting`: the holder waits
  // for its caller and may be made to yield. False, with nothing changed, when no room can be
  // made (or the holder has yielded); giving back always succeeds.
  bool hold(BudgetHolder& holder, size_t bytes, bool waiting) EXCLUDES(mutex_);
  void release(BudgetHolder& holder) EXCLUDES(mutex_) { hold(holder, 0, false); }

  size_t capacity() const { return capacity_; }
  size_t used() const EXCLUDES(mutex_);
  // Whether a refusal for room should be logged now (see RateLimitedWarning).
  bool refusal_warning_due(size_t* skipped) { return refusal_warning_.due(skipped); }

 private:
  bool fits(const BudgetHolder& holder, size_t bytes) const REQUIRES(mutex_);
  // Takes the bytes of the oldest holder that may yield for a request of `bytes`; false when
  // there is none.
  bool take_from_oldest(const BudgetHolder& for_whom, size_t bytes, std::int64_t now)
      REQUIRES(mutex_);
  void set(BudgetHolder& holder, size_t bytes) REQUIRES(mutex_);
  void unlink(BudgetHolder& holder) REQUIRES(mutex_);

  const size_t capacity_;
  const size_t small_reserve_;
  const std::chrono::milliseconds stale_;
  mutable Mutex mutex_;
  size_t used_ GUARDED_BY(mutex_) = 0;
  // What holders of more than SMALL_REQUEST_BYTES hold.
  size_t large_used_ GUARDED_BY(mutex_) = 0;
  BudgetHolder* oldest_ GUARDED_BY(mutex_) = nullptr;
  BudgetHolder* newest_ GUARDED_BY(mutex_) = nullptr;
  RateLimitedWarning refusal_warning_;
};

}  // namespace korvane::bridge::http
