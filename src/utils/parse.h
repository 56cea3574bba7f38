#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

// Locale-free number parsing and splitting shared by every reader. Each parse
// takes the whole text: trailing bytes, empty input or overflow yield nullopt.
namespace telvorn {

std::optional<uint64_t> ParseUint64(std::string_view s, int base = 10);
std::optional<int64_t> ParseInt64(std::string_view s, int base = 10);
std::optional<double> ParseDouble(std::string_view s);

// Base from a prefix: "0x"/"0X" hexadecimal, "0b" binary, "0o" or a leading
// "0" octal, otherwise decimal. An optional "+" or "-" may precede it.
std::optional<int64_t> ParseInt64Prefixed(std::string_view s);
std::optional<uint64_t> ParseUint64Prefixed(std::string_view s);

constexpr bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::string_view TrimSpace(std::string_view s);

// The runs of non-white-space in `s`, in order; never an empty field.
std::vector<std::string_view> Fields(std::string_view s);

// Calls `fn(line)` for each line of `s` (without its '\n'); a final line
// without '\n' counts too, an empty text has no lines.
template <typename Fn>
void ForEachLine(std::string_view s, Fn&& fn) {
  while (!s.empty()) {
    const size_t nl = s.find('\n');
    if (nl == std::string_view::npos) {
      fn(s);
      return;
    }
    fn(s.substr(0, nl));
    s.remove_prefix(nl + 1);
  }
}

}  // namespace telvorn
