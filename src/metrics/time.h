#pragma once

#include <memory>

#include "logger/slog.h"
#include "metrics/metrics.h"

namespace telvorn::metrics {

// The wall clock, the local zone's offset, and the kernel's clocksources.
class TimeCollector {
 public:
  // Never fails; a null logger means the default structured logger.
  static Result<std::shared_ptr<TimeCollector>> NewTimeCollector(
      std::shared_ptr<logger::StructuredLogger> log = nullptr);

  Status Collect(SampleSink& ch) const;

 private:
  Status updateClocksources(SampleSink& ch) const;

  typedDesc now_;
  typedDesc zone_;
  typedDesc clocksourcesAvailable_;
  typedDesc clocksourceCurrent_;
  std::shared_ptr<logger::StructuredLogger> logger_;
};

using TimeCollectorWrapper = CollectorWrapper<TimeCollector>;

}  // namespace telvorn::metrics
