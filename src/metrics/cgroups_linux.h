#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "kstat/fs.h"
#include "logger/slog.h"
#include "metrics/metrics.h"

// Control-group controllers from /proc/cgroups: how many groups each has and
// whether it is enabled.
namespace telvorn::metrics {

// One gauge family labelled by subsys_name; its caller gives value and label.
class CgroupsMetric {
 public:
  explicit CgroupsMetric(std::shared_ptr<baseMetrics> base) : base_(std::move(base)) {}
  void Collect(SampleSink& ch, double value, const std::string& subsys) const;

 private:
  std::shared_ptr<baseMetrics> base_;
};

std::shared_ptr<CgroupsMetric> newCgroupsMetric(std::string_view name, std::string help);

class CgroupSummaryCollector {
 public:
  // Fails with "failed to open procfs: %w" when the proc root is unusable.
  static Result<std::shared_ptr<CgroupSummaryCollector>> NewCgroupSummaryCollector(
      std::shared_ptr<logger::StructuredLogger> log = nullptr);

  // "failed to get cgroup summaries: %w", with nothing sent, when the file
  // is missing, unreadable or malformed. Keeps no state between calls.
  Status Collect(SampleSink& ch) const;

 private:
  explicit CgroupSummaryCollector(kstat::FS fs) : fs_(std::move(fs)) {}

  kstat::FS fs_;
  std::shared_ptr<CgroupsMetric> cgroups_;
  std::shared_ptr<CgroupsMetric> enabled_;
  std::shared_ptr<logger::StructuredLogger> logger_;
};

using CgroupSummaryCollectorWrapper = CollectorWrapper<CgroupSummaryCollector>;

}  // namespace telvorn::metrics
