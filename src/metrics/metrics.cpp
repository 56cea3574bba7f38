/*
 * Builds "node_" descriptors and turns values into constant samples sent to a sink. Every sending
 * helper goes through Emit, which drops a sample whose construction failed instead of passing the
 * error up to the collector.
 */
#include "metrics/metrics.h"

namespace telvorn::metrics {

namespace {

// Only a built sample reaches the sink; the error of a failed one is discarded with no log.
void Emit(SampleSink& ch, Result<expo::Sample> s) {
  if (s) ch.Send(std::move(*s));
}

}  // namespace

expo::DescPtr NodeDesc(std::string_view subsystem, std::string_view name, std::string help,
                       std::vector<std::string> labels) {
  return expo::NewDesc(expo::BuildFQName(kNamespace, subsystem, name), std::move(help),
                       std::move(labels));
}

void baseMetrics::collect(SampleSink& ch, std::vector<std::string> label_values,
                          double value) const {
  Emit(ch, expo::NewConstMetric(*desc, ValueType::kGauge, value, std::move(label_values)));
}

void baseMetrics::collectCounter(SampleSink& ch, std::vector<std::string> label_values,
                                 double value) const {
  Emit(ch, expo::NewConstMetric(*desc, ValueType::kCounter, value, std::move(label_values)));
}

void typedDesc::send(SampleSink& ch, double value, std::vector<std::string> label_values) const {
  Emit(ch, mustNewConstMetric(value, std::move(label_values)));
}

}  // namespace telvorn::metrics
