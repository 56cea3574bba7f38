/*
 * Reads bcache statistics from a sysfs tree and parses bcache's size notation. ReadBcacheStats
 * lists the cache sets. ReadSet reads each set's value files and then descends into bdevN and
 * cacheN through ReadBacking and ReadCache. One TreeReader serves the whole read: Enter sets a
 * base directory, and each Value or Lines call appends a relative name, reads into the shared
 * buffer and trims the path back, so a parse must be done with a file's text before the next read.
 * The first error stops the read.
 */
#include "kstat/bcache.h"

#include <fmt/format.h>

#include <cerrno>
#include <cmath>
#include <limits>

#include "utils/parse.h"
#include "utils/quote.h"

namespace telvorn::kstat {

namespace {

// sysfs files are at most a page; the largest page of any architecture.
constexpr size_t kMaxFile = 64 * 1024;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// "bdev[0-9]*" and "cache[0-9]*".
bool HasNumberedPrefix(std::string_view name, std::string_view prefix) {
  // The name must be longer than the prefix and the next character must be a digit, so "bdev" and
  // "bdevx" are skipped. Only that one character is checked.
  return name.size() > prefix.size() && name.starts_with(prefix) && IsDigit(name[prefix.size()]);
}

// ENOTDIR covers a path component that is a regular file; both errors count as the file not being
// there.
bool Missing(int err) { return err == ENOENT || err == ENOTDIR; }

// Binary multipliers. An unknown letter gives 0 here, so "2X" parses to 0 and not to an error.
double UnitMultiplier(char unit) {
  switch (unit) {
    case 'k':
      return 0x1p10;
    case 'M':
      return 0x1p20;
    case 'G':
      return 0x1p30;
    case 'T':
      return 0x1p40;
    case 'P':
      return 0x1p50;
    case 'E':
      return 0x1p60;
    case 'Z':
      return 0x1p70;
    case 'Y':
      return 0x1p80;
    default:
      return 0;
  }
}

// The last whitespace-separated word, with trailing blanks skipped: "rate:   512k/sec  " gives
// "512k/sec". An all-blank line gives an empty view.
std::string_view LastField(std::string_view line) {
  size_t end = line.size();
  while (end > 0 && IsSpace(line[end - 1])) --end;
  size_t start = end;
  while (start > 0 && !IsSpace(line[start - 1])) --start;
  return line.substr(start, end - start);
}

std::string_view CutSuffix(std::string_view s, std::string_view suffix) {
  // The suffix is removed only when present, so "512k" passes through unchanged when "/sec" is
  // cut.
  if (s.ends_with(suffix)) s.remove_suffix(suffix.size());
  return s;
}

Error ParseError(const std::string& path, std::string_view what, std::string_view text) {
  // Gives messages such as `parse <path>: invalid size "x"`.
  return Error(fmt::format("parse {}: invalid {} {}", path, what, Quote(text)), ErrorKind::kParse);
}

// Reads the files of one tree, reusing one path and one content buffer.
class TreeReader {
 public:
  // `dir` ends in "/"; later names are relative to it.
  void Enter(const std::string& dir) { path_ = dir; }

  // A value file: one human-readable size and its line end. Missing is 0.
  Status Value(std::string_view rel, uint64_t& out) {
    // The base length is kept so that path_ is restored for the next file, even after a failed
    // read.
    const size_t keep = path_.size();
    path_ += rel;
    Status st = ReadValue(out);
    path_.resize(keep);
    return st;
  }

  // A file that must exist; `parse(text, path)` takes its content.
  template <typename Parse>
  Status Lines(std::string_view rel, Parse&& parse) {
    const size_t keep = path_.size();
    path_ += rel;
    Status st;
    // Unlike Value, a missing file here is an error and not 0.
    if (const int err = buf_.Read(path_, kMaxFile); err != 0) {
      st = std::unexpected(ErrnoError(err, "read", path_));
    } else {
      st = parse(buf_.text(), path_);
    }
    path_.resize(keep);
    return st;
  }

 private:
  Status ReadValue(uint64_t& out) {
    const int err = buf_.Read(path_, kMaxFile);
    // A value file that does not exist reads as 0 and is not an error.
    if (Missing(err)) {
      out = 0;
      return {};
    }
    if (err != 0) return std::unexpected(ErrnoError(err, "read", path_));
    std::string_view text = buf_.text();
    // The kernel ends every value with a line end; only that byte goes.
    if (text.ends_with('\n')) text.remove_suffix(1);
    auto v = ParseBcacheSize(text);
    if (!v) return std::unexpected(ParseError(path_, "size", text));
    out = *v;
    return {};
  }

  FileBuffer buf_;
  std::string path_;
};

struct SizeLine {
  std::string_view prefix;
  std::string_view suffix;  // cut from the field when present
  // Exactly one of the two member pointers is set; a null unsigned pointer selects the signed
  // parse.
  uint64_t BcacheBackingStats::*unsigned_value;
  int64_t BcacheBackingStats::*signed_value;
};

// "dirty:" and "next io:" are left out: no metric uses them.
constexpr SizeLine kWritebackLines[] = {
    {"rate:", "/sec", &BcacheBackingStats::writeback_rate, nullptr},
    {"target:", "", &BcacheBackingStats::writeback_target, nullptr},
    {"proportional:", "", nullptr, &BcacheBackingStats::writeback_proportional},
    {"integral:", "", nullptr, &BcacheBackingStats::writeback_integral},
    {"change:", "/sec", nullptr, &BcacheBackingStats::writeback_change},
};

}  // namespace

Status ParseWritebackRateDebug(std::string_view text, const std::string& path,
                               BcacheBackingStats& b) {
  Status st;
  // After the first error the remaining lines are skipped, so that error is the one reported.
  ForEachLine(text, [&](std::string_view line) {
    if (!st) return;
    for (const SizeLine& l : kWritebackLines) {
      if (!line.starts_with(l.prefix)) continue;
      // E.g. "rate:   1.5M/sec" gives field "1.5M", which is stored as 1560576.
      const std::string_view field = CutSuffix(LastField(line), l.suffix);
      if (l.unsigned_value != nullptr) {
        auto v = ParseBcacheSize(field);
        if (!v)
          st = std::unexpected(ParseError(path, "size", field));
        else
          b.*l.unsigned_value = *v;
      } else {
        auto v = ParseBcacheSignedSize(field);
        if (!v)
          st = std::unexpected(ParseError(path, "size", field));
        else
          b.*l.signed_value = *v;
      }
      // Each line fills at most one field: the first entry whose prefix matches.
      return;
    }
  });
  return st;
}

Status ParsePriorityStats(std::string_view text, const std::string& path, BcacheCacheStats& c) {
  Status st;
  ForEachLine(text, [&](std::string_view line) {
    if (!st) return;
    // Only these two lines are used; e.g. "Unused: 12%" gives 12, and other lines are ignored.
    uint64_t* out = line.starts_with("Unused:")     ? &c.priority_unused
                    : line.starts_with("Metadata:") ? &c.priority_metadata
                                                    : nullptr;
    if (out == nullptr) return;
    const std::string_view field = CutSuffix(LastField(line), "%");
    // A fractional percentage such as "12.5" fails here and is an error.
    auto v = ParseUint64(field);
    if (!v)
      st = std::unexpected(ParseError(path, "percentage", field));
    else
      *out = *v;
  });
  return st;
}

namespace {

struct ValueFile {
  std::string_view rel;
  uint64_t BcacheStats::*set;
};

constexpr ValueFile kSetValues[] = {
    {"average_key_size", &BcacheStats::average_key_size},
    {"btree_cache_size", &BcacheStats::btree_cache_size},
    {"cache_available_percent", &BcacheStats::cache_available_percent},
    {"congested", &BcacheStats::congested},
    {"root_usage_percent", &BcacheStats::root_usage_percent},
    {"tree_depth", &BcacheStats::tree_depth},
    {"internal/active_journal_entries", &BcacheStats::active_journal_entries},
    {"internal/btree_nodes", &BcacheStats::btree_nodes},
    {"internal/btree_read_average_duration_us", &BcacheStats::btree_read_average_duration_us},
    {"internal/cache_read_races", &BcacheStats::cache_read_races},
};

struct BackingFile {
  std::string_view rel;
  uint64_t BcacheBackingStats::*value;
};

constexpr BackingFile kBackingTotals[] = {
    {"stats_total/bypassed", &BcacheBackingStats::bypassed},
    {"stats_total/cache_bypass_hits", &BcacheBackingStats::cache_bypass_hits},
    {"stats_total/cache_bypass_misses", &BcacheBackingStats::cache_bypass_misses},
    {"stats_total/cache_hits", &BcacheBackingStats::cache_hits},
    {"stats_total/cache_miss_collisions", &BcacheBackingStats::cache_miss_collisions},
    {"stats_total/cache_misses", &BcacheBackingStats::cache_misses},
    {"stats_total/cache_readaheads", &BcacheBackingStats::cache_readaheads},
};

Status ReadBacking(TreeReader& r, const std::string& dir, BcacheBackingStats& b) {
  r.Enter(dir);
  // The order of reads is dirty_data, then writeback_rate_debug (which must exist), then the
  // lifetime totals; the first failure returns.
  if (auto st = r.Value("dirty_data", b.dirty_data); !st) return st;
  auto st = r.Lines("writeback_rate_debug", [&](std::string_view text, const std::string& path) {
    return ParseWritebackRateDebug(text, path, b);
  });
  if (!st) return st;
  for (const BackingFile& f : kBackingTotals) {
    if (auto vst = r.Value(f.rel, b.*f.value); !vst) return vst;
  }
  return {};
}

Status ReadCache(TreeReader& r, const std::string& dir, bool priority_stats, BcacheCacheStats& c) {
  r.Enter(dir);
  if (auto st = r.Value("io_errors", c.io_errors); !st) return st;
  if (auto st = r.Value("metadata_written", c.metadata_written); !st) return st;
  if (auto st = r.Value("written", c.written); !st) return st;
  // Without priority_stats both percentages stay 0 and the file is never opened.
  if (!priority_stats) return {};
  return r.Lines("priority_stats", [&](std::string_view text, const std::string& path) {
    return ParsePriorityStats(text, path, c);
  });
}

Status ReadSet(TreeReader& r, const std::string& dir, bool priority_stats, BcacheStats& s) {
  r.Enter(dir);
  for (const ValueFile& f : kSetValues) {
    if (auto st = r.Value(f.rel, s.*f.set); !st) return st;
  }
  auto devices = ListDir(dir, [](std::string_view n) {
    return HasNumberedPrefix(n, "bdev") || HasNumberedPrefix(n, "cache");
  });
  if (!devices) {
    // Not a directory after all: like a pattern that matches nothing.
    if (devices.error().Is(ErrorKind::kNotExist)) return {};
    return std::unexpected(devices.error());
  }
  // Byte order puts every bdevN before every cacheN.
  for (const std::string& n : *devices) {
    // The trailing "/" is required by Enter, because names are appended to it directly.
    const std::string sub = dir + n + "/";
    if (n.starts_with("bdev")) {
      // The record is appended before its files are read, so a failure leaves a partial entry. The
      // caller drops the whole result in that case.
      BcacheBackingStats& b = s.bdevs.emplace_back();
      b.name = n;
      if (auto st = ReadBacking(r, sub, b); !st) return st;
    } else {
      BcacheCacheStats& c = s.caches.emplace_back();
      c.name = n;
      if (auto st = ReadCache(r, sub, priority_stats, c); !st) return st;
    }
  }
  return {};
}

// Steps 1 to 4 of the size rule, before saturation.
std::optional<double> SizeNumber(std::string_view s) {
  // An empty size is an error, not 0.
  if (s.empty()) return std::nullopt;
  // A last byte at or below '9' means no unit letter, and ParseDouble takes the whole text, e.g.
  // "512".
  if (static_cast<unsigned char>(s.back()) <= '9') return ParseDouble(s);
  const double mult = UnitMultiplier(s.back());
  s.remove_suffix(1);
  const size_t dot = s.find('.');
  // With no point, substr(0, npos) keeps the whole number; "1.5M" gives whole 1 and fraction "5".
  auto whole = ParseDouble(s.substr(0, dot));
  if (!whole) return std::nullopt;
  double n = *whole;
  if (dot != std::string_view::npos) {
    std::string_view frac = s.substr(dot + 1);
    // Only the digits up to a second point count: "1.5.3k" uses "5".
    frac = frac.substr(0, frac.find('.'));
    auto f = ParseDouble(frac);
    if (!f) return std::nullopt;
    // n / 10.24 written as n * 100 / 1024, which is exact for the digits
    // bcache prints, so that 1.5M is 1560576 and not one byte less.
    n += *f * 100 / 1024;
  }
  // For "1.5M": 1 + 5 * 100 / 1024 = 1.48828125, times 2^20 = 1560576.
  return n * mult;
}

}  // namespace

Result<uint64_t> ParseBcacheSize(std::string_view s) {
  const auto n = SizeNumber(s);
  if (!n) return Fail(fmt::format("invalid size {}", Quote(s)), ErrorKind::kParse);
  if (!(*n > 0)) return 0;  // negative, zero and NaN
  // A double of 2^64 or more would overflow the cast and saturates instead. The test uses 0x1p64
  // because the largest uint64 rounds up to 2^64 as a double.
  if (*n >= 0x1p64) return std::numeric_limits<uint64_t>::max();
  // The cast truncates any fraction left by the unit arithmetic.
  return static_cast<uint64_t>(*n);
}

Result<int64_t> ParseBcacheSignedSize(std::string_view s) {
  // The sign is taken off first, because ParseBcacheSize maps negatives to 0; "-1.5M" gives
  // -1560576.
  const bool negative = s.starts_with('-');
  if (negative) s.remove_prefix(1);
  auto v = ParseBcacheSize(s);
  if (!v) return std::unexpected(v.error());
  constexpr uint64_t kMax = std::numeric_limits<int64_t>::max();
  if (negative) {
    // A magnitude above the int64 maximum, 2^63 included, saturates to the int64 minimum.
    return *v > kMax ? std::numeric_limits<int64_t>::min() : -static_cast<int64_t>(*v);
  }
  // A positive value is capped at the int64 maximum.
  return static_cast<int64_t>(std::min(*v, kMax));
}

Result<std::vector<BcacheStats>> ReadBcacheStats(const FS& sys, bool priority_stats) {
  const std::string root = sys.Path("fs/bcache");
  // Only entries whose names contain "-" count as cache sets; ListDir returns them in byte order.
  auto sets = ListDir(root, [](std::string_view n) { return n.find('-') != n.npos; });
  if (!sets) {
    // No fs/bcache directory means no sets, which is not an error.
    if (sets.error().Is(ErrorKind::kNotExist)) return std::vector<BcacheStats>{};
    return std::unexpected(sets.error());
  }
  std::vector<BcacheStats> out;
  out.reserve(sets->size());
  // One reader, and so one path string and one content buffer, is reused across every set and
  // device.
  TreeReader r;
  for (std::string& name : *sets) {
    BcacheStats& s = out.emplace_back();
    const std::string dir = root + "/" + name + "/";
    // The name is moved only after dir has been built from it.
    s.name = std::move(name);
    // A failure in any set fails the whole read, and sets already read are discarded.
    if (auto st = ReadSet(r, dir, priority_stats, s); !st) return std::unexpected(st.error());
  }
  return out;
}

}  // namespace telvorn::kstat
