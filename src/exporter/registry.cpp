/*
 * Keeps the process-wide list of collectors and registers it with a metrics registry as a single
 * collector. Register takes the write lock. Collect copies the list under the shared lock and then
 * runs each collector with no lock held, so a collector added during a scrape is first run on the
 * next scrape.
 */
#include "exporter/registry.h"

#include <mutex>

namespace telvorn::exporter {

void Registry::Register(std::shared_ptr<Metric> metric) {
  std::unique_lock lock(mu_);
  metrics_.push_back(std::move(metric));
}

std::vector<std::shared_ptr<Metric>> Registry::GetMetrics() const {
  std::shared_lock lock(mu_);
  return metrics_;
}

void Registry::Collect(expo::SampleSink& ch) {
  for (const auto& m : GetMetrics()) m->Collect(ch);
}

const std::shared_ptr<Registry>& DefaultRegistry() {
  static const auto registry = std::make_shared<Registry>();
  return registry;
}

void RegisterPrometheus(expo::MetricsRegistry& reg) { reg.Register(DefaultRegistry()); }

}  // namespace telvorn::exporter
