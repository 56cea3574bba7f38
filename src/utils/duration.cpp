/*
 * Parses duration texts such as "1h30m", "-1.5s" or "300ms" into nanoseconds: an optional sign
 * followed by one or more decimal numbers, each with a unit from ns to h. Magnitudes are summed
 * unsigned up to 2^63, so a negative total can reach the minimum int64 while a positive one must
 * stay one below it. A bare "0" needs no unit, but every other number does.
 */
#include "utils/duration.h"

#include <cstdint>
#include <string>

#include <fmt/format.h>

#include "utils/quote.h"

namespace telvorn {

namespace {

constexpr uint64_t kMaxNanos = uint64_t{1} << 63;  // |min int64|

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

uint64_t UnitNanos(std::string_view u) {
  if (u == "ns") return 1;
  // Both the micro sign and the Greek mu spelling of microseconds are accepted.
  if (u == "us" || u == "\u00b5s" || u == "\u03bcs") return 1000;
  if (u == "ms") return 1000000;
  if (u == "s") return 1000000000;
  if (u == "m") return 60ULL * 1000000000;
  if (u == "h") return 3600ULL * 1000000000;
  // 0 marks an unknown unit, since no real unit is zero nanoseconds.
  return 0;
}

std::unexpected<Error> Invalid(std::string_view orig) {
  return Fail(fmt::format("invalid duration {}", Quote(orig)), ErrorKind::kParse);
}

}  // namespace

Result<std::chrono::nanoseconds> ParseDuration(std::string_view orig) {
  std::string_view s = orig;
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  // Only an exact "0" after the sign is unitless, so "0.0" or "00" still need a unit.
  if (s == "0") return std::chrono::nanoseconds(0);
  if (s.empty()) return Invalid(orig);

  uint64_t total = 0;
  while (!s.empty()) {
    if (s[0] != '.' && !IsDigit(s[0])) return Invalid(orig);
    // Integer part; overflow of the part alone is already too large.
    uint64_t v = 0;
    size_t i = 0;
    for (; i < s.size() && IsDigit(s[i]); ++i) {
      // The bound is checked before multiplying, so v * 10 + 9 can never exceed 2^63 or wrap.
      if (v > (kMaxNanos - 9) / 10) return Invalid(orig);
      v = v * 10 + static_cast<uint64_t>(s[i] - '0');
    }
    const bool pre = i > 0;
    s.remove_prefix(i);
    // Fraction: digits beyond what a uint64 holds only lose precision.
    uint64_t f = 0;
    double scale = 1;
    bool post = false;
    if (!s.empty() && s[0] == '.') {
      s.remove_prefix(1);
      size_t j = 0;
      bool overflow = false;
      for (; j < s.size() && IsDigit(s[j]); ++j) {
        // Once f is full, further fraction digits are consumed but ignored, and scale stops
        // growing along with f, so their ratio stays correct.
        if (overflow || f > (kMaxNanos - 9) / 10) {
          overflow = true;
          continue;
        }
        f = f * 10 + static_cast<uint64_t>(s[j] - '0');
        scale *= 10;
      }
      post = j > 0;
      s.remove_prefix(j);
    }
    // A lone "." has neither integer nor fraction digits, so it is rejected.
    if (!pre && !post) return Invalid(orig);

    size_t u = 0;
    while (u < s.size() && s[u] != '.' && !IsDigit(s[u])) ++u;
    if (u == 0) {
      return Fail(fmt::format("missing unit in duration {}", Quote(orig)), ErrorKind::kParse);
    }
    const std::string_view unit_text = s.substr(0, u);
    s.remove_prefix(u);
    const uint64_t unit = UnitNanos(unit_text);
    if (unit == 0) {
      return Fail(fmt::format("unknown unit {} in duration {}", Quote(unit_text), Quote(orig)),
                  ErrorKind::kParse);
    }
    if (v > kMaxNanos / unit) return Invalid(orig);
    v *= unit;
    if (f > 0) {
      // For example, "1.5s" gives v = 1e9 after the unit and f = 5 with scale = 10, adding 5 * 1e9
      // / 10 = 5e8 for a total of 1500000000 ns.
      v += static_cast<uint64_t>(static_cast<double>(f) * (static_cast<double>(unit) / scale));
      if (v > kMaxNanos) return Invalid(orig);
    }
    total += v;
    if (total > kMaxNanos) return Invalid(orig);
  }
  // 0 - total wraps in unsigned arithmetic before the cast, so a total of exactly 2^63 becomes the
  // minimum int64.
  if (neg) return std::chrono::nanoseconds(static_cast<int64_t>(0 - total));
  // A positive total must stay below 2^63, so "9223372036.854775808s" fails here but succeeds with
  // a leading "-".
  if (total > kMaxNanos - 1) return Invalid(orig);
  return std::chrono::nanoseconds(static_cast<int64_t>(total));
}

}  // namespace telvorn
