#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "utils/error.h"

// What the two RPC statistics files (net/rpc/nfs and net/rpc/nfsd) share:
// lines of a key followed by unsigned decimal numbers. Both readers run many
// times per scrape, so the usual path allocates nothing.
namespace telvorn::kstat::rpc {

// A longer line makes the whole file invalid.
inline constexpr size_t kMaxLine = 64 * 1024;

// Called for each line, without its '\n'; an error stops the reading.
using LineFn = Status (*)(void* ctx, std::string_view line);

// Reads the file at `path` and hands each line to `fn`. Fails when the file
// cannot be opened or read (an errno error naming the path), or when a line
// is longer than kMaxLine (ErrorKind::kParse); memory stays bounded whatever
// the file holds. The file is closed on every path.
Status ForEachLine(const std::string& path, LineFn fn, void* ctx);

template <typename Fn>
Status ForEachLine(const std::string& path, Fn& fn) {
  return ForEachLine(
      path, [](void* ctx, std::string_view line) { return (*static_cast<Fn*>(ctx))(line); }, &fn);
}

// A whole statistics file through ForEachLine: a parse error (a bad line or
// one too long) comes back as "error parsing <path>: ...", keeping its kind;
// an error of opening or reading the file as it is.
Status NameParseError(const std::string& path, Status st);

template <typename Fn>
Status ReadStatsFile(const std::string& path, Fn& fn) {
  return NameParseError(path, ForEachLine(path, fn));
}

// One line split into its key and numbers.
struct Line {
  static constexpr size_t kKept = 64;

  std::string_view key;
  size_t count = 0;                  // fields after the key
  std::array<uint64_t, kKept> head;  // the first min(count, kKept) of them
};

// Splits `text` into `out`. Every field after the key must be an unsigned
// 64-bit decimal, except on the line keyed `loose_key`, where only the first
// `loose_parsed` fields are parsed and the rest merely counted. Fails naming
// the offending field.
Status SplitLine(std::string_view text, Line& out, std::string_view loose_key = {},
                 size_t loose_parsed = 0);

// The rule of a counted line, as its error shows it.
std::string CountedRule(size_t min);

// "<key> line: want <rule>, got <got> numbers".
Status BadLine(std::string_view key, std::string_view rule, size_t got);

// A line "<key> c n1 .. nc": exactly c counters, c at least `min`. The first N
// counters go to `out`; the rest of `out` is zeroed, so a repeated line with
// fewer counters leaves no stale values behind.
template <size_t N>
Status TakeCounted(const Line& l, size_t min, std::array<uint64_t, N>& out) {
  if (l.count == 0 || l.head[0] != l.count - 1 || l.head[0] < min) {
    return BadLine(l.key, CountedRule(min), l.count);
  }
  out.fill(0);
  std::copy_n(l.head.begin() + 1, std::min(N, l.count - 1), out.begin());
  return {};
}

}  // namespace telvorn::kstat::rpc
