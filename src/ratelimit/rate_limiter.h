#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>

#include "utils/error.h"

namespace telvorn::ratelimit {

// A token bucket: it starts full with `size` tokens and gains one token per
// `interval`, never holding more than `size`. Get never waits.
//
// Thread safety: Get and Refill may be called from any number of threads at
// once; a token is taken by exactly one caller.
class RateLimiter {
 public:
  // Stops the refill task. The service keeps its limiter for the whole
  // process; tests end theirs early.
  ~RateLimiter();

  // Takes one token, or fails with "rate limited" at once.
  Status Get();

  // One tick of the refill timer: adds a token if there is room, else the
  // tick's token is dropped.
  void Refill();

 private:
  friend Result<std::unique_ptr<RateLimiter>> NewRateLimiter(std::chrono::nanoseconds interval,
                                                             int64_t size);
  RateLimiter(std::chrono::nanoseconds interval, int64_t size);

  std::atomic<int64_t> tokens_;  // the tokens available now, 0..capacity_
  const int64_t capacity_;
  const std::chrono::nanoseconds limit_;  // the refill interval
  std::jthread ticker_;                   // calls Refill every limit_
};

// Checks the size first ("limit must be greater than zero"), then the interval
// ("invalid limit"); on success the refill task is running.
Result<std::unique_ptr<RateLimiter>> NewRateLimiter(std::chrono::nanoseconds interval,
                                                    int64_t size);

}  // namespace telvorn::ratelimit
