/*
 * Parses a byte size. The leading digits, dots and commas form the number and the rest is the
 * unit. The number is then scaled by a power of 1000 or 1024.
 */
#include "logger/size.h"

#include <string>

#include <fmt/format.h>

#include "utils/parse.h"
#include "utils/quote.h"

namespace telvorn::logger {

namespace {

// The multiplier of a lower-cased unit name, 0 when unknown.
double UnitFactor(std::string_view u) {
  static constexpr char kPrefixes[] = "kmgtpe";
  if (u.empty() || u == "b") return 1;
  const size_t p = std::string_view(kPrefixes).find(u[0]);
  if (p == std::string_view::npos) return 0;
  const std::string_view rest = u.substr(1);
  double base;
  if (rest.empty() || rest == "b") {
    base = 1000;
  } else if (rest == "i" || rest == "ib") {
    base = 1024;
  } else {
    return 0;
  }
  double f = 1;
  // The prefix's position sets the power. k at position 0 gives one factor of base and m gives
  // base squared, so "mi" yields 1048576.
  for (size_t i = 0; i <= p; ++i) f *= base;
  return f;
}

}  // namespace

Result<uint64_t> ParseSize(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && ((s[i] >= '0' && s[i] <= '9') || s[i] == '.' || s[i] == ',')) ++i;
  std::string number;
  for (char c : s.substr(0, i)) {
    if (c != ',') number += c;
  }
  const auto value = ParseDouble(number);
  if (number.empty() || !value) {
    return Fail(fmt::format("invalid size number {}", Quote(number)), ErrorKind::kParse);
  }
  std::string unit(TrimSpace(s.substr(i)));
  for (char& c : unit) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  const double factor = UnitFactor(unit);
  if (factor == 0) return Fail(fmt::format("unhandled size name: {}", unit), ErrorKind::kParse);
  const double product = *value * factor;
  // 2^64 is the first value a uint64_t cannot hold. "16ei" is 16 times 2^60, exactly 2^64, and is
  // rejected.
  if (product >= 18446744073709551616.0) {
    return Fail(fmt::format("too large: {}", s), ErrorKind::kParse);
  }
  return static_cast<uint64_t>(product);
}

}  // namespace telvorn::logger
