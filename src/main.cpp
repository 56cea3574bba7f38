// The service entry. Until the service shell lands it prints one scrape.
#include <cstdio>

#include "exporter/registry.h"
#include "expo/handler.h"
#include "metrics/blocks.h"

int main() {
  using namespace telvorn;
  metrics::RegisterCollectors(*exporter::DefaultRegistry());
  expo::MetricsRegistry reg;
  exporter::RegisterPrometheus(reg);
  const expo::HttpAnswer a = expo::ServeMetrics(reg, "", "");
  std::fwrite(a.body.data(), 1, a.body.size(), stdout);
  return a.status == 200 ? 0 : 1;
}
