/*
 * Tests the bcache sysfs reader. ParseBcacheSize and ParseBcacheSignedSize turn the kernel's
 * human-readable sizes into byte counts. ReadBcacheStats walks a TempTree laid out like fs/bcache
 * and builds stats for each cache set, each backing device and each cache device. WriteHealthySet
 * writes one complete set, which the reader tests then extend or spoil. Each test builds its own
 * tree and opens an FS on its root only after all files are written.
 */
#include "kstat/bcache.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>

#include "kstat/temp_tree.h"

namespace telvorn::kstat {
namespace {

// Expected value for inputs that saturate at 2^64 - 1 instead of wrapping.
constexpr uint64_t kMaxU = std::numeric_limits<uint64_t>::max();

// Each unit step scales by 1024, but the digits after the point are read as a whole number n worth
// n*100/1024 of a unit. So "1.5M" is 1048576 + 500*1024 = 1560576, and "1.10k" is 1024 + 1000 =
// 2024. Malformed text is an error, while an unknown unit letter or a negative number yields 0.
TEST(ParseBcacheSize, UnitsAndTheOddFraction) {
  const struct {
    const char* text;
    std::optional<uint64_t> want;  // nullopt: an error
  } cases[] = {
      {"512", 512},
      {"1.5", 1},  // no unit: a plain number, truncated
      {"3k", 3072},
      {"1.1k", 1124},
      {"1.10k", 2024},  // the digits after the point count 1024ths / 10
      {"1.5M", 1560576},
      {"1.9M", 1970176},
      {"1.2G", 1283457024},
      {"1.5.7k", 1524},  // pieces after the second are ignored
      {"3x", 0},         // a letter outside the unit table
      {"-5", 0},
      {"-1.2k", 0},
      {"15.9E", 18307132485261066240u},  // 15 + 900/1024, times 2^60
      {"16E", kMaxU},
      {"1Y", kMaxU},
      {"18446744073709551615", kMaxU},
      {"", std::nullopt},
      {"k", std::nullopt},
      {"1.k", std::nullopt},
      {"M1", std::nullopt},
      {"1.5 ", std::nullopt},
      {"abc", std::nullopt},
      {"1e999", std::nullopt},
  };
  // SCOPED_TRACE tags every failure with its input, so one loop can report many cases.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = ParseBcacheSize(c.text);
    if (!c.want) {
      EXPECT_FALSE(got.has_value());
      continue;
    }
    // The error message is printed only when a case that should parse does not.
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(*got, *c.want);
  }
}

// The signed form takes one leading minus and applies the unsigned rules to the rest, clamping to
// the int64_t range. "9E" is 9*2^60, which is past INT64_MAX, so it yields the maximum. A lone "-"
// is an error.
TEST(ParseBcacheSize, SignedForm) {
  const struct {
    const char* text;
    std::optional<int64_t> want;
  } cases[] = {
      {"-1.2k", -1224},
      {"1.2k", 1224},
      {"-0", 0},
      {"8.0k", 8192},
      {"9E", std::numeric_limits<int64_t>::max()},  // saturates, never wraps
      {"-8E", std::numeric_limits<int64_t>::min()},
      {"-9E", std::numeric_limits<int64_t>::min()},
      {"-", std::nullopt},
      {"--1k", 0},  // the rest is negative, which the unsigned rule makes 0
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = ParseBcacheSignedSize(c.text);
    if (!c.want) {
      EXPECT_FALSE(got.has_value());
      continue;
    }
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(*got, *c.want);
  }
}

// Set path relative to the sysfs root; the trailing slash lets file names be appended directly.
constexpr const char* kSet = "fs/bcache/0a1b2c3d-aaaa-bbbb-cccc-000000000001/";

// One cache set with one backing and one cache device, every file present.
void WriteHealthySet(const TempTree& t, const std::string& set = kSet) {
  t.Write(set + "btree_cache_size", "1.5M\n");
  t.Write(set + "internal/btree_read_average_duration_us", "1500\n");
  t.Write(set + "bdev0/dirty_data", "3.1M\n");
  // Tab-separated "key:" lines. The reader keeps rate with its "/sec" dropped, target,
  // proportional, integral and change. Keys such as "next io" are present so that the parser has
  // to skip lines it does not keep.
  t.Write(set + "bdev0/writeback_rate_debug",
          "rate:\t\t1.9M/sec\ndirty:\t\t3.1M\ntarget:\t\t10.2M\nproportional:\t-1.2k\n"
          "integral:\t8.0k\nchange:\t\t-1.2k/sec\nnext io:\t-1287ms\n");
  t.Write(set + "bdev0/stats_total/cache_readaheads", "0\n");
  t.Write(set + "cache0/written", "1.2G\n");
  // Each value ends in '%'. Clean is written, but only Unused and Metadata are checked.
  t.Write(set + "cache0/priority_stats", "Unused:\t\t85%\nClean:\t\t10%\nMetadata:\t3%\n");
}

// Worked values: "3.1M" is 3*1048576 + 100*1024 = 3248128, and "10.2M" is 10485760 + 204800 =
// 10690560. "1.2G" is 2^30 + 200*2^20 = 1283457024.
TEST(ReadBcacheStats, ReadsEveryLevel) {
  TempTree t;
  WriteHealthySet(t);
  t.Write("fs/bcache/register", "");  // no "-": not a cache set
  // Only a line end is cut: a value without one keeps its last digit.
  t.Write(std::string(kSet) + "root_usage_percent", "512");
  auto fs = FS::OpenSys(t.root());
  ASSERT_TRUE(fs.has_value());
  // The second argument asks for priority_stats. FailureShapes shows that without it, a missing
  // priority_stats file is not an error.
  auto sets = ReadBcacheStats(*fs, true);
  ASSERT_TRUE(sets.has_value()) << sets.error().message();
  ASSERT_EQ(sets->size(), 1u);
  const BcacheStats& s = (*sets)[0];
  EXPECT_EQ(s.name, "0a1b2c3d-aaaa-bbbb-cccc-000000000001");
  EXPECT_EQ(s.btree_cache_size, 1560576u);
  EXPECT_EQ(s.btree_read_average_duration_us, 1500u);
  EXPECT_EQ(s.root_usage_percent, 512u);
  EXPECT_EQ(s.tree_depth, 0u);  // no file: 0
  ASSERT_EQ(s.bdevs.size(), 1u);
  const BcacheBackingStats& b = s.bdevs[0];
  EXPECT_EQ(b.name, "bdev0");
  EXPECT_EQ(b.dirty_data, 3248128u);
  EXPECT_EQ(b.writeback_rate, 1970176u);
  EXPECT_EQ(b.writeback_target, 10690560u);
  EXPECT_EQ(b.writeback_proportional, -1224);
  EXPECT_EQ(b.writeback_integral, 8192);
  EXPECT_EQ(b.writeback_change, -1224);
  ASSERT_EQ(s.caches.size(), 1u);
  EXPECT_EQ(s.caches[0].name, "cache0");
  EXPECT_EQ(s.caches[0].written, 1283457024u);
  // No io_errors file is written either, so this value also stays 0.
  EXPECT_EQ(s.caches[0].io_errors, 0u);
  EXPECT_EQ(s.caches[0].priority_unused, 85u);
  EXPECT_EQ(s.caches[0].priority_metadata, 3u);
}

// With no bcache directory at all, the reader succeeds and returns an empty list rather than an
// error.
TEST(ReadBcacheStats, NoBcacheIsNoSets) {
  TempTree t;
  t.Write("class/other", "");
  auto fs = FS::OpenSys(t.root());
  ASSERT_TRUE(fs.has_value());
  auto sets = ReadBcacheStats(*fs, true);
  ASSERT_TRUE(sets.has_value()) << sets.error().message();
  EXPECT_TRUE(sets->empty());
}

// Each case spoils one thing of a healthy set; a second, healthy set is
// present too, and the whole read must still fail (or not).
TEST(ReadBcacheStats, FailureShapes) {
  const std::string s = kSet;
  const struct {
    const char* name;
    std::function<void(const TempTree&)> spoil;
    // Passed to ReadBcacheStats; only the "not asked for" case turns it off.
    bool priority_stats;
    bool fails;
  } cases[] = {
      {"missing writeback_rate_debug",
       [&](const TempTree& t) { t.Remove(s + "bdev0/writeback_rate_debug"); }, true, true},
      {"missing priority_stats", [&](const TempTree& t) { t.Remove(s + "cache0/priority_stats"); },
       true, true},
      {"missing priority_stats, not asked for",
       [&](const TempTree& t) { t.Remove(s + "cache0/priority_stats"); }, false, false},
      {"unparsable value", [&](const TempTree& t) { t.Write(s + "congested", "yes\n"); }, true,
       true},
      {"empty value file", [&](const TempTree& t) { t.Write(s + "congested", ""); }, true, true},
      {"value file is a directory", [&](const TempTree& t) { t.Write(s + "congested/x", ""); },
       true, true},
      {"value file larger than a page",
       [&](const TempTree& t) { t.Write(s + "congested", std::string(70000, '1')); }, true, true},
      {"value file is a FIFO",
       [&](const TempTree& t) { ASSERT_EQ(mkfifo(t.Path(s + "congested").c_str(), 0600), 0); },
       true, true},
      {"unparsable rate",
       [&](const TempTree& t) { t.Write(s + "bdev0/writeback_rate_debug", "rate:\t\tfast/sec\n"); },
       true, true},
      {"empty rate line",
       [&](const TempTree& t) { t.Write(s + "bdev0/writeback_rate_debug", "rate:\n"); }, true,
       true},
      {"unparsable percentage",
       [&](const TempTree& t) { t.Write(s + "cache0/priority_stats", "Unused:\t\t-5%\n"); }, true,
       true},
      {"only unknown lines",
       [&](const TempTree& t) {
         // Blank lines, unknown keys and unparsable values under unknown keys are all skipped, so
         // a file with no known key still reads.
         t.Write(s + "bdev0/writeback_rate_debug", "\nstate:\t\trunning\nnext io:\tsoon\n");
         t.Write(s + "cache0/priority_stats", "Quantiles:\t[1 2 3]\n");
       },
       true, false},
      {"a set that is a plain file",
       [&](const TempTree& t) { t.Write("fs/bcache/stray-file", "x\n"); }, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempTree t;
    WriteHealthySet(t);
    WriteHealthySet(t, "fs/bcache/ffffffff-aaaa-bbbb-cccc-000000000002/");
    c.spoil(t);
    auto fs = FS::OpenSys(t.root());
    ASSERT_TRUE(fs.has_value());
    // c.priority_stats decides whether a missing cache0/priority_stats counts as a failure.
    auto sets = ReadBcacheStats(*fs, c.priority_stats);
    if (c.fails) {
      EXPECT_FALSE(sets.has_value());
    } else {
      ASSERT_TRUE(sets.has_value()) << sets.error().message();
      EXPECT_GE(sets->size(), 2u);
    }
  }
}

}  // namespace
}  // namespace telvorn::kstat
