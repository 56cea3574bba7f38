#pragma once

#include <cstdint>

// NTP's 64-bit timestamps: 32 bits of seconds since 1900-01-01 00:00:00 UTC
// and 32 bits of fraction. Differences are taken in this fixed-point form,
// modulo 2^64, so that they stay right across an era boundary.
namespace telvorn::sntp {

using NtpTime = uint64_t;

inline constexpr int64_t kNanosPerSecond = 1000000000;
// Seconds from 1900-01-01 to 1970-01-01.
inline constexpr int64_t kNtpToUnixSeconds = 2208988800;

// A signed 32.32 fixed-point span in nanoseconds (fraction rounded down).
constexpr int64_t FixedToNanos(int64_t fixed) {
  const int64_t secs = fixed >> 32;  // arithmetic: floors negative spans
  const uint64_t frac = static_cast<uint64_t>(fixed) & 0xffffffffu;
  return secs * kNanosPerSecond + static_cast<int64_t>((frac * kNanosPerSecond) >> 32);
}

// a - b in nanoseconds.
constexpr int64_t DiffNanos(NtpTime a, NtpTime b) {
  return FixedToNanos(static_cast<int64_t>(a - b));
}

// Nanoseconds since the Unix epoch, taking the timestamp in the era that
// starts in 1900 (a zero timestamp is 1900, before the epoch).
constexpr int64_t ToUnixNanos(NtpTime t) {
  const int64_t secs = static_cast<int64_t>(t >> 32) - kNtpToUnixSeconds;
  const uint64_t frac = t & 0xffffffffu;
  return secs * kNanosPerSecond + static_cast<int64_t>((frac * kNanosPerSecond) >> 32);
}

// A wall-clock instant (seconds and nanoseconds since the Unix epoch).
constexpr NtpTime FromUnix(int64_t secs, int64_t nanos) {
  const uint64_t s = static_cast<uint64_t>(secs + kNtpToUnixSeconds);
  const uint64_t frac = (static_cast<uint64_t>(nanos) << 32) / kNanosPerSecond;
  return (s << 32) + frac;
}

// A non-negative span in nanoseconds as a 32.32 fixed-point span.
constexpr uint64_t NanosToFixed(int64_t nanos) {
  const uint64_t secs = static_cast<uint64_t>(nanos / kNanosPerSecond);
  const uint64_t rem = static_cast<uint64_t>(nanos % kNanosPerSecond);
  return (secs << 32) + (rem << 32) / kNanosPerSecond;
}

// NTP's short format (16.16 seconds), as root delay and dispersion use it.
constexpr int64_t ShortToNanos(uint32_t v) {
  return static_cast<int64_t>((static_cast<uint64_t>(v) * kNanosPerSecond) >> 16);
}

}  // namespace telvorn::sntp
