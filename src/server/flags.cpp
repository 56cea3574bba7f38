/*
 * Keeps the rate limiter's three flag pointers in one process-wide struct. They first point at
 * local defaults; DeclareFlags then points them at the flag set's storage;
 * CommandLineRateLimitFlags returns the struct by reference.
 */
#include "server/flags.h"

#include "cli/flags.h"

namespace telvorn::server {

namespace {

// Before DeclareFlags the flags read as their defaults.
std::chrono::nanoseconds unsetInterval = std::chrono::seconds(1);
int64_t unsetSize = 100;
bool unsetUse = false;
RateLimitFlags flags{&unsetInterval, &unsetSize, &unsetUse};

}  // namespace

void DeclareFlags(cli::FlagSet& fs) {
  flags.Interval = fs.Duration("rate_limit_interval", 0, "rate limit interval", "1s");
  flags.Size = fs.Int("rate_limit_size", 0, "rate limit size", "100");
  flags.Use = fs.Switch("use_ratelimit", 0, "use rate limit");
}

const RateLimitFlags& CommandLineRateLimitFlags() { return flags; }

}  // namespace telvorn::server
