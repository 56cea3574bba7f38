/*
 * Registers one collector for each bcache statistic family in kFamilies. All of them read the
 * sysfs tree through one shared filesystem handle. Each table row gives its name, help, a level
 * that fixes its label names, a reader and an emitter. The reader returns every cache set with its
 * backing and cache devices. The emitter walks that list and sends one sample per set or per
 * device, always with the set name as the first label value. Families are registered in table
 * order, and each row's reader is a separate function call.
 */
#include <string>
#include <vector>

#include "kstat/bcache.h"
#include "kstat/lazy_fs.h"
#include "metrics/blocks.h"
#include "metrics/metrics.h"

// The bcache families: one collector per family, all served by PerMetric
// from the table below. Each family reads the whole tree on its own.
namespace telvorn::metrics {

namespace {

using BcacheSets = std::vector<kstat::BcacheStats>;
using Set = kstat::BcacheStats;
using Backing = kstat::BcacheBackingStats;
using Cache = kstat::BcacheCacheStats;
using BcacheMetric = PerMetric<BcacheSets>;

// One handle shared by every family. Each read reaches it only through Get in initBcacheFS.
kstat::LazyFS bcacheFS{kstat::LazyFS::Kind::kSys};  // bcacheFSReady is bcacheFS.ready()

// Whether priority_stats is read and its two families sent. Always on.
constexpr bool bcachePriorityStats = true;

// Returns the shared handle, or the error Get reports, which the readers pass on unchanged.
Result<const kstat::FS*> initBcacheFS() { return bcacheFS.Get(); }

// Reads every cache set afresh on each call, and passes the priority switch so priority_stats is
// read too. A filesystem error is returned as is, before any parsing.
Result<BcacheSets> getBcacheStats() {
  auto fs = initBcacheFS();
  if (!fs) return std::unexpected(fs.error());
  return kstat::ReadBcacheStats(**fs, bcachePriorityStats);
}

// The priority families read nothing while the switch is off.
Result<BcacheSets> getBcachePriorityStats() {
  // An empty list makes the emitters send no samples, so both priority families stay silent
  // without failing.
  if (!bcachePriorityStats) return BcacheSets{};
  return getBcacheStats();
}

// Chosen at compile time. Counter rows use collectCounter and every other type uses the plain
// collect call.
template <ValueType T>
void Send(const baseMetrics& m, SampleSink& ch, std::vector<std::string> labels, double v) {
  if constexpr (T == ValueType::kCounter) {
    m.collectCounter(ch, std::move(labels), v);
  } else {
    m.collect(ch, std::move(labels), v);
  }
}

// Field is a pointer to a member of the set statistics, so one template serves every set-level
// row. Each value is cast to double and labelled with the set name only.
template <auto Field, ValueType T>
void SetValue(const baseMetrics& m, const BcacheSets& sets, SampleSink& ch) {
  for (const Set& s : sets) Send<T>(m, ch, {s.name}, static_cast<double>(s.*Field));
}

// The kernel's file says microseconds; the value is taken as nanoseconds.
void BtreeReadAverageDuration(const baseMetrics& m, const BcacheSets& sets, SampleSink& ch) {
  for (const Set& s : sets) {
    // The stored number is scaled by 1e-9, so 2000 becomes 2e-6 seconds.
    m.collect(ch, {s.name}, static_cast<double>(s.btree_read_average_duration_us) * 1e-9);
  }
}

// Sends one sample per backing device of every set, labelled set name then device name. A set with
// no backing devices sends nothing for this family.
template <auto Field, ValueType T>
void BackingValue(const baseMetrics& m, const BcacheSets& sets, SampleSink& ch) {
  for (const Set& s : sets) {
    for (const Backing& b : s.bdevs)
      Send<T>(m, ch, {s.name, b.name}, static_cast<double>(b.*Field));
  }
}

void CacheReadaheads(const baseMetrics& m, const BcacheSets& sets, SampleSink& ch) {
  for (const Set& s : sets) {
    for (const Backing& b : s.bdevs) {
      // Unlike the other backing families, a zero readahead count sends no sample for that device.
      if (b.cache_readaheads != 0) {
        m.collectCounter(ch, {s.name, b.name}, static_cast<double>(b.cache_readaheads));
      }
    }
  }
}

// The same walk over each set's cache devices, labelled set name then cache device name.
template <auto Field, ValueType T>
void CacheValue(const baseMetrics& m, const BcacheSets& sets, SampleSink& ch) {
  for (const Set& s : sets) {
    for (const Cache& c : s.caches) Send<T>(m, ch, {s.name, c.name}, static_cast<double>(c.*Field));
  }
}

// kG and kC mark each row's value type, which picks the branch in Send.
constexpr ValueType kG = ValueType::kGauge;
constexpr ValueType kC = ValueType::kCounter;

// A row's level and its emitter agree. kSet rows use emitters that send one label value, while
// kBacking and kCache rows send two, in the order LabelsOf lists their names.
enum class Level { kSet, kBacking, kCache };

// One table row. The registration uses name, help, level, read and emit.
struct Family {
  const char* type;  // the family's type; its constructor is New<type>
  const char* name;  // after "node_bcache_"
  const char* help;
  Level level;
  // Set to getBcacheStats in most rows, and to getBcachePriorityStats in the two priority_stats
  // rows so the switch governs only those.
  BcacheMetric::Reader read;
  BcacheMetric::Emitter emit;
};

// In registration order.
const Family kFamilies[] = {
    {"BcacheAverageKeySize", "average_key_size_sectors",
     "Average data per key in the btree (sectors).", Level::kSet, getBcacheStats,
     SetValue<&Set::average_key_size, kG>},
    {"BcacheBtreeCacheSize", "btree_cache_size_bytes",
     "Amount of memory currently used by the btree cache.", Level::kSet, getBcacheStats,
     SetValue<&Set::btree_cache_size, kG>},
    {"BcacheCacheAvailablePercent", "cache_available_percent",
     "Percentage of cache device without dirty data, usable for writeback (may contain clean "
     "cached data).",
     Level::kSet, getBcacheStats, SetValue<&Set::cache_available_percent, kG>},
    {"BcacheCongested", "congested", "Congestion.", Level::kSet, getBcacheStats,
     SetValue<&Set::congested, kG>},
    {"BcacheRootUsagePercent", "root_usage_percent",
     "Percentage of the root btree node in use (tree depth increases if too high).", Level::kSet,
     getBcacheStats, SetValue<&Set::root_usage_percent, kG>},
    {"BcacheTreeDepth", "tree_depth", "Depth of the btree.", Level::kSet, getBcacheStats,
     SetValue<&Set::tree_depth, kG>},
    {"BcacheActiveJournalEntries", "active_journal_entries",
     "Number of journal entries that are newer than the index.", Level::kSet, getBcacheStats,
     SetValue<&Set::active_journal_entries, kG>},
    {"BcacheBtreeNodes", "btree_nodes", "Total nodes in the btree.", Level::kSet, getBcacheStats,
     SetValue<&Set::btree_nodes, kG>},
    {"BcacheBtreeReadAverageDuration", "btree_read_average_duration_seconds",
     "Average btree read duration.", Level::kSet, getBcacheStats, BtreeReadAverageDuration},
    {"BcacheCacheReadRaces", "cache_read_races_total",
     "Counts instances where while data was being read from the cache, the bucket was reused "
     "and invalidated - i.e. where the pointer was stale after the read completed.",
     Level::kSet, getBcacheStats, SetValue<&Set::cache_read_races, kC>},
    {"BcacheDirtyData", "dirty_data_bytes",
     "Amount of dirty data for this backing device in the cache.", Level::kBacking, getBcacheStats,
     BackingValue<&Backing::dirty_data, kG>},
    {"BcacheDirtyTarget", "dirty_target_bytes",
     "Current dirty data target threshold for this backing device in bytes.", Level::kBacking,
     getBcacheStats, BackingValue<&Backing::writeback_target, kG>},
    {"BcacheWritebackRate", "writeback_rate",
     "Current writeback rate for this backing device in bytes.", Level::kBacking, getBcacheStats,
     BackingValue<&Backing::writeback_rate, kG>},
    {"BcacheWritebackRateProportional", "writeback_rate_proportional_term",
     "Current result of proportional controller, part of writeback rate", Level::kBacking,
     getBcacheStats, BackingValue<&Backing::writeback_proportional, kG>},
    {"BcacheWritebackRateIntegral", "writeback_rate_integral_term",
     "Current result of integral controller, part of writeback rate", Level::kBacking,
     getBcacheStats, BackingValue<&Backing::writeback_integral, kG>},
    {"BcacheWritebackChange", "writeback_change",
     "Last writeback rate change step for this backing device.", Level::kBacking, getBcacheStats,
     BackingValue<&Backing::writeback_change, kG>},
    {"BcacheBypassedBytes", "bypassed_bytes_total",
     "Amount of IO (both reads and writes) that has bypassed the cache.", Level::kBacking,
     getBcacheStats, BackingValue<&Backing::bypassed, kC>},
    {"BcacheCacheHits", "cache_hits_total", "Hits counted per individual IO as bcache sees them.",
     Level::kBacking, getBcacheStats, BackingValue<&Backing::cache_hits, kC>},
    {"BcacheCacheMisses", "cache_misses_total",
     "Misses counted per individual IO as bcache sees them.", Level::kBacking, getBcacheStats,
     BackingValue<&Backing::cache_misses, kC>},
    {"BcacheCacheBypassHits", "cache_bypass_hits_total", "Hits for IO intended to skip the cache.",
     Level::kBacking, getBcacheStats, BackingValue<&Backing::cache_bypass_hits, kC>},
    {"BcacheCacheBypassMisses", "cache_bypass_misses_total",
     "Misses for IO intended to skip the cache.", Level::kBacking, getBcacheStats,
     BackingValue<&Backing::cache_bypass_misses, kC>},
    {"BcacheCacheMissCollisions", "cache_miss_collisions_total",
     "Instances where data insertion from cache miss raced with write (data already present).",
     Level::kBacking, getBcacheStats, BackingValue<&Backing::cache_miss_collisions, kC>},
    {"BcacheCacheReadaheads", "cache_readaheads_total", "Count of times readahead occurred.",
     Level::kBacking, getBcacheStats, CacheReadaheads},
    {"BcacheIOErrors", "io_errors",
     "Number of errors that have occurred, decayed by io_error_halflife.", Level::kCache,
     getBcacheStats, CacheValue<&Cache::io_errors, kG>},
    {"BcacheMetadataWritten", "metadata_written_bytes_total",
     "Sum of all non data writes (btree writes and all other metadata).", Level::kCache,
     getBcacheStats, CacheValue<&Cache::metadata_written, kC>},
    {"BcacheWritten", "written_bytes_total", "Sum of all data that has been written to the cache.",
     Level::kCache, getBcacheStats, CacheValue<&Cache::written, kC>},
    {"BcachePriorityStatsUnused", "priority_stats_unused_percent",
     "The percentage of the cache that doesn't contain any data.", Level::kCache,
     getBcachePriorityStats, CacheValue<&Cache::priority_unused, kG>},
    {"BcachePriorityStatsMetadata", "priority_stats_metadata_percent",
     "Bcache's metadata overhead.", Level::kCache, getBcachePriorityStats,
     CacheValue<&Cache::priority_metadata, kG>},
};

// Label names for a level. The first is always uuid, which receives the set name the emitters send
// first.
std::vector<std::string> LabelsOf(Level level) {
  switch (level) {
    case Level::kSet:
      return {"uuid"};
    case Level::kBacking:
      return {"uuid", "backing_device"};
    case Level::kCache:
      return {"uuid", "cache_device"};
  }
  // Reached only for a level outside the three enumerators.
  return {};
}

}  // namespace

// Registers 28 collectors, one per row in table order. Each is registered under the bcache
// subsystem with the row's name, help, read and emit, plus label names derived from its level.
void RegisterBcache(exporter::Registry& reg) {
  for (const Family& f : kFamilies) {
    reg.Register(NewPerMetric("bcache", f.name, f.help, LabelsOf(f.level), f.read, f.emit));
  }
}

}  // namespace telvorn::metrics
