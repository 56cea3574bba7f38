#pragma once

#include <sys/timex.h>

#include <memory>

#include "logger/slog.h"
#include "metrics/metrics.h"

namespace telvorn::metrics {

// The kernel clock state of one read-only adjtimex call, converted to the
// units of the seventeen samples (seconds, ratios, hertz, plain counts).
struct TimexReading {
  double syncStatus;  // 0 in the kernel's TIME_ERROR state, else 1
  double offset;
  double freq;
  double maxerror;
  double esterror;
  double status;
  double constant;
  double tick;
  double ppsfreq;
  double jitter;
  double shift;
  double stabil;
  double jitcnt;
  double calcnt;
  double errcnt;
  double stbcnt;
  double tai;
};

// Pure: `state` is what adjtimex returned for `tx`.
TimexReading ConvertTimex(const struct timex& tx, int state);

// The kernel's clock discipline, read once per scrape through adjtimex.
class TimexCollector {
 public:
  // The system call; replaceable so that tests can make it fail.
  using AdjtimexFunc = int (*)(struct timex*);

  // Never fails; a null logger means the default structured logger.
  static Result<std::shared_ptr<TimexCollector>> NewTimexCollector(
      std::shared_ptr<logger::StructuredLogger> log = nullptr, AdjtimexFunc call = ::adjtimex);

  // Sends all seventeen samples or none. Permission denied is not an error
  // (nothing is sent); any other failure of the call is returned.
  Status Collect(SampleSink& ch) const;

 private:
  typedDesc offset_;
  typedDesc freq_;
  typedDesc maxerror_;
  typedDesc esterror_;
  typedDesc status_;
  typedDesc constant_;
  typedDesc tick_;
  typedDesc ppsfreq_;
  typedDesc jitter_;
  typedDesc shift_;
  typedDesc stabil_;
  typedDesc jitcnt_;
  typedDesc calcnt_;
  typedDesc errcnt_;
  typedDesc stbcnt_;
  typedDesc tai_;
  typedDesc syncStatus_;
  std::shared_ptr<logger::StructuredLogger> logger_;
  AdjtimexFunc adjtimex_;
};

using TimexCollectorWrapper = CollectorWrapper<TimexCollector>;

}  // namespace telvorn::metrics
