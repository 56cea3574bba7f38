/*
 * Implements the token bucket with one atomic counter changed by compare-and-swap loops in Get and
 * Refill. A jthread started by the constructor calls Refill once per interval until the destructor
 * asks it to stop. The ticker sleeps on a private condition variable whose predicate is never
 * true, so only the stop token or the deadline wakes it. NewRateLimiter checks its arguments
 * before any thread starts.
 */
#include "ratelimit/rate_limiter.h"

#include <condition_variable>
#include <mutex>

namespace telvorn::ratelimit {

namespace {

using Clock = std::chrono::steady_clock;

// now + interval without overflowing for intervals of centuries.
Clock::time_point After(Clock::time_point now, std::chrono::nanoseconds interval) {
  const auto room = Clock::time_point::max() - now;
  // For example, 10 ticks before the clock's maximum, an interval of 20 ticks gives the maximum
  // instead of wrapping.
  if (interval >= room) return Clock::time_point::max();
  return now + std::chrono::duration_cast<Clock::duration>(interval);
}

}  // namespace

RateLimiter::RateLimiter(std::chrono::nanoseconds interval, int64_t size)
    : tokens_(size), capacity_(size), limit_(interval) {
  // limit_ is set in the initializer list before the thread starts, and the thread captures this,
  // so the destructor must join before members go away.
  ticker_ = std::jthread([this](std::stop_token stop) {
    std::mutex mu;
    std::condition_variable_any cv;
    std::unique_lock lock(mu);
    auto next = After(Clock::now(), limit_);
    while (!stop.stop_requested()) {
      // Woken only by the stop request or the deadline.
      if (next == Clock::time_point::max()) {
        // With no reachable deadline, the thread waits only for the stop request.
        cv.wait(lock, stop, [] { return false; });
      } else {
        cv.wait_until(lock, stop, next, [] { return false; });
      }
      if (stop.stop_requested()) break;
      Refill();
      // A late wake-up drops the missed ticks instead of bursting them.
      const auto now = Clock::now();
      // For example, with a 1 s interval, a deadline of 10.0 and a wake at 12.5: 11.0 is already
      // past, so the next deadline is 13.5 and only one token is added.
      next = After(next, limit_);
      if (next <= now) next = After(now, limit_);
    }
  });
}

RateLimiter::~RateLimiter() {
  // The stop request wakes the stop_token-aware wait at once, so the join does not wait out a full
  // interval.
  ticker_.request_stop();
  if (ticker_.joinable()) ticker_.join();
}

Status RateLimiter::Get() {
  int64_t have = tokens_.load(std::memory_order_relaxed);
  while (have > 0) {
    // On failure the exchange reloads `have`, and a weak exchange may also fail spuriously; either
    // way the loop retries, and it never takes the count below zero.
    if (tokens_.compare_exchange_weak(have, have - 1, std::memory_order_acq_rel)) return {};
  }
  return Fail("rate limited");
}

void RateLimiter::Refill() {
  int64_t have = tokens_.load(std::memory_order_relaxed);
  while (have < capacity_) {
    // Same retry loop; the count never rises above capacity_.
    if (tokens_.compare_exchange_weak(have, have + 1, std::memory_order_acq_rel)) return;
  }
}

Result<std::unique_ptr<RateLimiter>> NewRateLimiter(std::chrono::nanoseconds interval,
                                                    int64_t size) {
  // The size is checked first, so a call with both arguments bad reports the size.
  if (size <= 0) return Fail("limit must be greater than zero", ErrorKind::kInvalid);
  if (interval <= std::chrono::nanoseconds::zero())
    return Fail("invalid limit", ErrorKind::kInvalid);
  return std::unique_ptr<RateLimiter>(new RateLimiter(interval, size));
}

}  // namespace telvorn::ratelimit
