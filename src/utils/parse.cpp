/*
 * Locale-free whole-text parsers built on std::from_chars, plus white-space trimming and
 * splitting. Every integer parser ends in ParseWhole's full-length check; the prefixed forms first
 * strip a sign and let TakeBasePrefix choose the base.
 */
#include "utils/parse.h"

#include <charconv>

namespace telvorn {

namespace {

template <typename T>
std::optional<T> ParseWhole(std::string_view s, int base) {
  if (s.empty()) return std::nullopt;
  T v{};
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, base);
  // Leftover bytes fail too, so "12x" is not read as 12.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// Splits off a base prefix; returns the base and leaves the digits in `s`.
int TakeBasePrefix(std::string_view& s) {
  // More than two bytes are required, so a bare "0x" falls to the octal branch below, leaves "x"
  // and then fails to parse.
  if (s.size() > 2 && s[0] == '0') {
    switch (s[1]) {
      case 'x': case 'X': s.remove_prefix(2); return 16;
      case 'b': case 'B': s.remove_prefix(2); return 2;
      case 'o': case 'O': s.remove_prefix(2); return 8;
      default: break;
    }
  }
  // A lone "0" stays decimal; "017" becomes base 8 with digits "17" (15), and "08" leaves "8",
  // which is not octal and fails.
  if (s.size() > 1 && s[0] == '0') {
    s.remove_prefix(1);
    return 8;
  }
  return 10;
}

}  // namespace

std::optional<uint64_t> ParseUint64(std::string_view s, int base) {
  return ParseWhole<uint64_t>(s, base);
}

std::optional<int64_t> ParseInt64(std::string_view s, int base) {
  return ParseWhole<int64_t>(s, base);
}

std::optional<double> ParseDouble(std::string_view s) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  // Only one '+' is stripped, so "++1" is rejected here.
  if (s.empty() || s[0] == '+') return std::nullopt;
  double v{};
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

std::optional<uint64_t> ParseUint64Prefixed(std::string_view s) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  const int base = TakeBasePrefix(s);
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) return std::nullopt;
  return ParseWhole<uint64_t>(s, base);
}

std::optional<int64_t> ParseInt64Prefixed(std::string_view s) {
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  const int base = TakeBasePrefix(s);
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) return std::nullopt;
  // Parsing the magnitude unsigned lets 2^63 fit: "-0x8000000000000000" gives kMaxPos + 1 and maps
  // to INT64_MIN without negating a value int64_t cannot hold.
  const auto mag = ParseWhole<uint64_t>(s, base);
  if (!mag) return std::nullopt;
  constexpr uint64_t kMaxPos = static_cast<uint64_t>(INT64_MAX);
  if (neg) {
    if (*mag > kMaxPos + 1) return std::nullopt;
    return *mag == kMaxPos + 1 ? INT64_MIN : -static_cast<int64_t>(*mag);
  }
  if (*mag > kMaxPos) return std::nullopt;
  return static_cast<int64_t>(*mag);
}

std::string_view TrimSpace(std::string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}

std::vector<std::string_view> Fields(std::string_view s) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && IsSpace(s[i])) ++i;
    const size_t start = i;
    while (i < s.size() && !IsSpace(s[i])) ++i;
    // Empty runs are skipped, so "  a  b " gives {"a", "b"}.
    if (i > start) out.push_back(s.substr(start, i - start));
  }
  return out;
}

}  // namespace telvorn
