/*
 * Tests the token-bucket limiter: constructor validation, the initial burst, manual Refill ticks
 * capped at the bucket size, exclusive handout of tokens across threads, and the background task
 * that refills on the configured interval.
 */
#include "ratelimit/rate_limiter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace telvorn::ratelimit {
namespace {

using namespace std::chrono_literals;

// Size is checked before interval, so when both are bad only the size message appears.
TEST(NewRateLimiter, RejectsBadSettingsSizeFirst) {
  const struct {
    const char* name;
    std::chrono::nanoseconds interval;
    int64_t size;
    const char* error;
  } cases[] = {
      {"zero size", 1s, 0, "limit must be greater than zero"},
      {"negative size", 1s, -3, "limit must be greater than zero"},
      {"both bad: size wins", 0s, 0, "limit must be greater than zero"},
      {"zero interval", 0s, 5, "invalid limit"},
      {"negative interval", -1s, 5, "invalid limit"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto limiter = NewRateLimiter(c.interval, c.size);
    ASSERT_FALSE(limiter);
    EXPECT_EQ(limiter.error().message(), c.error);
  }
}

TEST(RateLimiter, BurstOfSizeThenOneTokenPerTick) {
  auto limiter = NewRateLimiter(1h, 2);
  ASSERT_TRUE(limiter);
  RateLimiter& rl = **limiter;
  EXPECT_TRUE(rl.Get());
  EXPECT_TRUE(rl.Get());
  auto third = rl.Get();
  ASSERT_FALSE(third);
  EXPECT_EQ(third.error().message(), "rate limited");

  // Each Refill adds one token, so a bucket of 2 emptied by two Gets gets back exactly one, and
  // the second Get after it fails.
  rl.Refill();  // the hour has passed
  EXPECT_TRUE(rl.Get());
  EXPECT_FALSE(rl.Get());
}

TEST(RateLimiter, IdleBucketHoldsAtMostSize) {
  auto limiter = NewRateLimiter(1h, 3);
  ASSERT_TRUE(limiter);
  // Ten refills on a full bucket of 3 still leave only 3 tokens.
  for (int i = 0; i < 10; ++i) (*limiter)->Refill();
  for (int i = 0; i < 3; ++i) EXPECT_TRUE((*limiter)->Get()) << i;
  EXPECT_FALSE((*limiter)->Get());
}

TEST(RateLimiter, EachTokenGoesToExactlyOneCaller) {
  constexpr int kSize = 1000;
  auto limiter = NewRateLimiter(1h, kSize);
  ASSERT_TRUE(limiter);
  std::atomic<int> granted{0};
  std::vector<std::jthread> threads;
  // 8 threads make 1600 attempts against 1000 tokens, and the one-hour interval means no refill
  // interferes, so exactly 1000 must succeed. Clearing the vector joins every jthread before the
  // count is read.
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        if ((*limiter)->Get()) granted.fetch_add(1);
      }
    });
  }
  threads.clear();
  EXPECT_EQ(granted.load(), kSize);
}

TEST(RateLimiter, TimerRefillsTheBucket) {
  auto limiter = NewRateLimiter(1ms, 1);
  ASSERT_TRUE(limiter);
  ASSERT_TRUE((*limiter)->Get());
  // Poll: the refill task must hand out a new token soon.
  bool refilled = false;
  // Up to 5000 polls of about 1ms each give the 1ms refill task several seconds to run.
  for (int i = 0; i < 5000 && !refilled; ++i) {
    refilled = (*limiter)->Get().has_value();
    if (!refilled) std::this_thread::sleep_for(1ms);
  }
  EXPECT_TRUE(refilled);
}

}  // namespace
}  // namespace telvorn::ratelimit
