#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kstat/fs.h"
#include "logger/slog.h"
#include "metrics/metrics.h"

// Per-zone memory statistics from /proc/zoneinfo, labelled by NUMA node and
// zone, with one gauge family per position of the zone's protection array.
namespace telvorn::metrics {

class ZoneinfoCollector {
 public:
  // Fails with "failed to open procfs: %w" when the proc root is unusable.
  static Result<std::shared_ptr<ZoneinfoCollector>> NewZoneinfoCollector(
      std::shared_ptr<logger::StructuredLogger> log = nullptr);

  // "couldn't get zoneinfo: %w" when the file cannot be read; safe to call
  // from overlapping scrapes.
  Status Collect(SampleSink& ch);

  // The gauge descriptor under `key` (for instance "protection_0"), or null.
  expo::DescPtr GaugeDesc(std::string_view key) const;

 private:
  explicit ZoneinfoCollector(kstat::FS fs) : fs_(std::move(fs)) {}
  void createGaugeMetricDescriptions();
  void createCounterMetricDescriptions();
  void collectProtection(SampleSink& ch, const std::vector<int64_t>& protection,
                         const std::string& node, const std::string& zone);

  mutable std::mutex mu_;
  // Grows by the protection descriptors made during scrapes; guarded by mu_.
  std::map<std::string, expo::DescPtr, std::less<>> gaugeMetricDescs_;
  // gaugeMetricDescs_'s protection_<i> entry at index i, so that a scrape
  // need not format keys; guarded by mu_.
  std::vector<const expo::Desc*> protectionDescs_;
  static constexpr size_t kMaxProtectionOnStack = 16;
  // Fixed after construction.
  std::map<std::string, expo::DescPtr, std::less<>> counterMetricDescs_;
  // The descriptor of each numeric field, in record order, looked up once in
  // the two tables at construction (null when neither has the field).
  std::vector<typedDesc> fieldDescs_;
  std::shared_ptr<logger::StructuredLogger> logger_;
  kstat::FS fs_;
};

using ZoneinfoCollectorWrapper = CollectorWrapper<ZoneinfoCollector>;

}  // namespace telvorn::metrics
