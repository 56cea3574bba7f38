#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "kstat/fs.h"

// The bcache tree under fs/bcache of a sysfs root: one record per cache set,
// with its backing devices (bdevN) and cache devices (cacheN).
namespace telvorn::kstat {

struct BcacheBackingStats {
  std::string name;  // bdevN
  uint64_t dirty_data = 0;
  // stats_total/, lifetime counters
  uint64_t bypassed = 0;
  uint64_t cache_bypass_hits = 0;
  uint64_t cache_bypass_misses = 0;
  uint64_t cache_hits = 0;
  uint64_t cache_miss_collisions = 0;
  uint64_t cache_misses = 0;
  uint64_t cache_readaheads = 0;
  // writeback_rate_debug
  uint64_t writeback_rate = 0;    // bytes per second
  uint64_t writeback_target = 0;  // dirty data target, bytes
  int64_t writeback_proportional = 0;
  int64_t writeback_integral = 0;
  int64_t writeback_change = 0;
};

struct BcacheCacheStats {
  std::string name;  // cacheN
  uint64_t io_errors = 0;
  uint64_t metadata_written = 0;
  uint64_t written = 0;
  // priority_stats, percent; 0 unless asked for
  uint64_t priority_unused = 0;
  uint64_t priority_metadata = 0;
};

struct BcacheStats {
  std::string name;  // the set's UUID
  uint64_t average_key_size = 0;
  uint64_t btree_cache_size = 0;
  uint64_t cache_available_percent = 0;
  uint64_t congested = 0;
  uint64_t root_usage_percent = 0;
  uint64_t tree_depth = 0;
  // internal/
  uint64_t active_journal_entries = 0;
  uint64_t btree_nodes = 0;
  uint64_t btree_read_average_duration_us = 0;
  uint64_t cache_read_races = 0;
  std::vector<BcacheBackingStats> bdevs;
  std::vector<BcacheCacheStats> caches;
};

// Every cache set (an entry of fs/bcache whose name holds a "-"), in byte
// order, each with its devices in byte order. No fs/bcache gives no sets. A
// value file that does not exist reads as 0; any other failure in any set,
// including a missing writeback_rate_debug or (when `priority_stats`)
// priority_stats, fails the whole read.
Result<std::vector<BcacheStats>> ReadBcacheStats(const FS& sys, bool priority_stats);

// The rate, target, proportional, integral and change lines of a backing
// device's writeback_rate_debug, into `b`; other lines are ignored. `path`
// names the file in errors.
Status ParseWritebackRateDebug(std::string_view text, const std::string& path,
                               BcacheBackingStats& b);
// The "Unused:" and "Metadata:" percentages of a cache's priority_stats.
Status ParsePriorityStats(std::string_view text, const std::string& path, BcacheCacheStats& c);

// A size as bcache prints it: "512", or a number with a unit letter from
// k (2^10) to Y (2^80) where the one digit after the point counts tenths of
// 1024ths ("1.5M" is 1560576). An unknown letter gives 0; the result is
// truncated and saturated to the type's range.
Result<uint64_t> ParseBcacheSize(std::string_view s);
// The same with an optional leading "-".
Result<int64_t> ParseBcacheSignedSize(std::string_view s);

}  // namespace telvorn::kstat
