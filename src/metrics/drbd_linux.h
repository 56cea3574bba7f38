#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "logger/slog.h"
#include "metrics/metrics.h"

// Replicated block devices from /proc/drbd, parsed word by word: a word
// "N:" starts device N, every "key:value" word after it reports one family.
namespace telvorn::metrics {

struct DRBDNumericalMetric {
  std::shared_ptr<baseMetrics> base;
  ValueType valueType;
  double multiplier;

  void Collect(SampleSink& ch, double value, const std::string& device) const;
};

// A "local/remote" state pair; each side is 1 when it equals valueOK.
struct DRBDStringPairMetric {
  std::shared_ptr<baseMetrics> base;
  std::string valueOK;

  void Collect(SampleSink& ch, std::string_view local, std::string_view remote,
               const std::string& device) const;
};

struct DRBDConnectedMetric {
  std::shared_ptr<baseMetrics> base;

  void Collect(SampleSink& ch, double value, const std::string& device) const;
};

// Holds only what construction built; Collect keeps its state in locals, so
// overlapping scrapes need no lock.
class DRBDCollector {
 public:
  // Never fails; a null logger means the default structured logger.
  static Result<std::shared_ptr<DRBDCollector>> NewDRBDCollector(
      std::shared_ptr<logger::StructuredLogger> log = nullptr);

  // A missing file is no error; samples sent before a failure stay sent.
  Status Collect(SampleSink& ch) const;

 private:
  std::map<std::string, DRBDNumericalMetric, std::less<>> numerical_;
  std::map<std::string, DRBDStringPairMetric, std::less<>> stringPair_;
  DRBDConnectedMetric connected_;
  std::shared_ptr<logger::StructuredLogger> logger_;
};

using DRBDCollectorWrapper = CollectorWrapper<DRBDCollector>;

}  // namespace telvorn::metrics
