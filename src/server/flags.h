#pragma once

#include <chrono>
#include <cstdint>

namespace telvorn::cli {
class FlagSet;
}

namespace telvorn::server {

// The rate limiter's flags; pointers into the process flag set.
struct RateLimitFlags {
  std::chrono::nanoseconds* Interval = nullptr;  // "rate_limit_interval", default 1s
  int64_t* Size = nullptr;                       // "rate_limit_size", default 100
  bool* Use = nullptr;                           // "use_ratelimit"
};

// Declares the three flags on `fs`; once, at process start, after the
// collectors are registered (the last declarations).
void DeclareFlags(cli::FlagSet& fs);
const RateLimitFlags& CommandLineRateLimitFlags();

}  // namespace telvorn::server
