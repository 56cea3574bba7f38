// telvorn-scrape: one scrape of every registered collector, printed to
// standard output in the text exposition format (or, with --proto, as
// delimited protocol buffers). The kernel roots follow TELVORN_PROCFS and
// TELVORN_SYSFS, so it shows what the service would answer on a fixture tree.
#include <cstdio>
#include <cstring>

#include "exporter/registry.h"
#include "expo/handler.h"
#include "metrics/blocks.h"

int main(int argc, char** argv) {
  using namespace telvorn;
  const bool proto = argc > 1 && std::strcmp(argv[1], "--proto") == 0;
  metrics::RegisterCollectors(*exporter::DefaultRegistry());
  expo::MetricsRegistry reg;
  exporter::RegisterPrometheus(reg);
  const expo::HttpAnswer a = expo::ServeMetrics(
      reg,
      proto ? "application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;"
              "encoding=delimited"
            : "",
      "");
  std::fwrite(a.body.data(), 1, a.body.size(), stdout);
  return a.status == 200 ? 0 : 1;
}
