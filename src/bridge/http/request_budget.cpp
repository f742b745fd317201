/*
 * Keeps running totals of the bytes connections hold and decides, under one lock, whether a holder
 * may take more. Growth is tested against the totals; while it does not fit, waiting holders are
 * emptied from the oldest on, and only then is the new amount written. Totals, the holder's count
 * and its place in the list change together in one function.
 */
#include "bridge/http/request_budget.h"

namespace korvane::bridge::http {

namespace {

std::int64_t steady_now() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

bool RequestBudget::hold(BudgetHolder& holder, size_t bytes, bool waiting) {
  MutexLock lock(mutex_);
  if (bytes == 0) {
    set(holder, 0);
    holder.waiting_ = false;
    return true;
  }
  // Nothing clears this flag, so a holder that yielded is refused from then on; giving back is
  // handled above and still works.
  if (holder.yielded_)
    return false;
  if (bytes > holder.held_ && !fits(holder, bytes)) {
    const std::int64_t now = steady_now();
    do {
      if (!take_from_oldest(holder, bytes, now))
        return false;
    } while (!fits(holder, bytes));
  }
  set(holder, bytes);
  holder.waiting_ = waiting;
  return true;
}

size_t RequestBudget::used() const {
  MutexLock lock(mutex_);
  return used_;
}

bool RequestBudget::fits(const BudgetHolder& holder, size_t bytes) const {
  if (used_ - holder.held_ + bytes > capacity_)
    return false;
  if (bytes <= SMALL_REQUEST_BYTES)
    return true;
  // The holder's old amount is being replaced, so it is left out. By default large holders share
  // 128 - 32 = 96 MiB.
  const size_t large_others = large_used_ - (holder.held_ > SMALL_REQUEST_BYTES ? holder.held_ : 0);
  return large_others + bytes <= capacity_ - small_reserve_;
}

bool RequestBudget::take_from_oldest(const BudgetHolder& for_whom, size_t bytes, std::int64_t now) {
  const bool large = bytes > SMALL_REQUEST_BYTES;
  const std::int64_t stale_before =
      now - std::chrono::duration_cast<std::chrono::nanoseconds>(stale_).count();
  // Oldest first, so one hold too young ends a large request's search. Emptying a holder clears
  // its next_, hence the return right after.
  for (BudgetHolder* holder = oldest_; holder; holder = holder->next_) {
    // A large request takes only from large ones that have waited long: it never pushes out a
    // small request, nor one just begun.
    if (large && holder->since_ > stale_before)
      return false;
    if (holder == &for_whom || !holder->waiting_ || (large && holder->held_ <= SMALL_REQUEST_BYTES))
      continue;
    set(*holder, 0);
    holder->waiting_ = false;
    holder->yielded_ = true;
    holder->yield();
    return true;
  }
  return false;
}

void RequestBudget::set(BudgetHolder& holder, size_t bytes) {
  // Read before held_ changes: a holder is listed exactly while it holds bytes. Resizing keeps its
  // place and since_.
  const bool listed = holder.held_ > 0;
  if (holder.held_ > SMALL_REQUEST_BYTES)
    large_used_ -= holder.held_;
  used_ -= holder.held_;
  holder.held_ = bytes;
  used_ += bytes;
  if (bytes > SMALL_REQUEST_BYTES)
    large_used_ += bytes;
  if (bytes == 0 && listed) {
    unlink(holder);
  } else if (bytes > 0 && !listed) {
    // Newest at the end: the list stays in the order the holders began holding.
    holder.since_ = steady_now();
    holder.prev_ = newest_;
    holder.next_ = nullptr;
    (newest_ ? newest_->next_ : oldest_) = &holder;
    newest_ = &holder;
  }
}

void RequestBudget::unlink(BudgetHolder& holder) {
  (holder.prev_ ? holder.prev_->next_ : oldest_) = holder.next_;
  (holder.next_ ? holder.next_->prev_ : newest_) = holder.prev_;
  holder.prev_ = holder.next_ = nullptr;
}

}  // namespace korvane::bridge::http
