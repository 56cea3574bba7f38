// The line parsers of a backing device's writeback_rate_debug and a cache's
// priority_stats.
#include <cstdint>
#include <string>
#include <string_view>

#include "kstat/bcache.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  static const std::string path = "bdev0/writeback_rate_debug";
  telvorn::kstat::BcacheBackingStats b;
  (void)telvorn::kstat::ParseWritebackRateDebug(text, path, b);
  telvorn::kstat::BcacheCacheStats c;
  (void)telvorn::kstat::ParsePriorityStats(text, path, c);
  return 0;
}
