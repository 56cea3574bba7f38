#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "utils/parse.h"

// Small allocation-free text helpers shared by the /proc readers.
namespace telvorn::kstat {

// The next run of non-white-space in `s`, which is advanced past it; empty
// when none is left.
inline std::string_view NextField(std::string_view& s) {
  size_t i = 0;
  while (i < s.size() && IsSpace(s[i])) ++i;
  size_t j = i;
  while (j < s.size() && !IsSpace(s[j])) ++j;
  const std::string_view f = s.substr(i, j - i);
  s.remove_prefix(j);
  return f;
}

// Up to N fields of `line` into `out`; returns how many fields the line has
// in all (which may exceed N).
template <size_t N>
size_t SplitFields(std::string_view line, std::string_view (&out)[N]) {
  size_t n = 0;
  for (std::string_view f = NextField(line); !f.empty(); f = NextField(line)) {
    if (n < N) out[n] = f;
    ++n;
  }
  return n;
}

// A signed decimal integer with an optional "+" or "-", 64-bit range.
inline std::optional<int64_t> ParseSignedDecimal(std::string_view s) {
  if (s.size() > 1 && s[0] == '+' && s[1] != '-') s.remove_prefix(1);
  return ParseInt64(s, 10);
}

}  // namespace telvorn::kstat
