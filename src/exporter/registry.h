#pragma once

#include <memory>
#include <shared_mutex>
#include <vector>

#include "expo/gather.h"
#include "expo/sample.h"

namespace telvorn::exporter {

// A collector of the service: one operation that sends samples into the
// channel of the current scrape. It must allow calls from two scrapes at once.
using Metric = expo::Collector;

// The one list of collectors that every scrape runs, in registration order.
class Registry final : public expo::Collector {
 public:
  void Register(std::shared_ptr<Metric> metric);
  // A copy of the current list.
  std::vector<std::shared_ptr<Metric>> GetMetrics() const;
  // Runs every collector in list order on the calling thread, no lock held.
  void Collect(expo::SampleSink& ch) override;
  // Declares no descriptors: the metrics registry checks every sample while
  // gathering instead of at registration.
  void Describe(std::vector<expo::DescPtr>& /*out*/) const {}

 private:
  mutable std::shared_mutex mu_;
  std::vector<std::shared_ptr<Metric>> metrics_;  // guarded by mu_; only grows
};

// The process-wide Registry, created on first use.
const std::shared_ptr<Registry>& DefaultRegistry();

// Registers the process-wide Registry as a collector of `reg`.
void RegisterPrometheus(expo::MetricsRegistry& reg);

}  // namespace telvorn::exporter
