// One scrape of the IPVS, DRBD, zoneinfo and control-group collectors over
// the fixture tree, against the bare cost of the same opens and reads, in one
// run; prints the ratio of the two.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "exporter/registry.h"
#include "expo/gather.h"
#include "metrics/blocks.h"

namespace telvorn::metrics {
namespace {

const std::string kProc = TELVORN_FIXTURES "/proc";

struct CountingSink : expo::SampleSink {
  size_t n = 0;
  void Send(expo::Sample s) override {
    benchmark::DoNotOptimize(s);
    ++n;
  }
};

exporter::Registry& Collectors() {
  static exporter::Registry* reg = [] {
    setenv("TELVORN_PROCFS", kProc.c_str(), 1);
    auto* r = new exporter::Registry;
    RegisterCgroups(*r);
    RegisterDRBD(*r);
    RegisterIPVS(*r);
    RegisterZoneinfo(*r);
    return r;
  }();
  return *reg;
}

// The collectors alone, into a sink that only counts.
void BM_Collect(benchmark::State& state) {
  exporter::Registry& reg = Collectors();
  size_t samples = 0;
  for (auto _ : state) {
    CountingSink sink;
    reg.Collect(sink);
    samples = sink.n;
  }
  state.counters["samples"] = static_cast<double>(samples);
}

// The whole scrape as the handler gathers it: filing, checks and sorting.
void BM_Gather(benchmark::State& state) {
  static expo::MetricsRegistry* metrics = [] {
    auto* m = new expo::MetricsRegistry;
    m->Register(std::shared_ptr<exporter::Registry>(&Collectors(), [](auto*) {}));
    return m;
  }();
  for (auto _ : state) benchmark::DoNotOptimize(metrics->Gather());
}

// The opens and reads a scrape does: five of ip_vs_stats and three of ip_vs
// (one per family), then drbd, zoneinfo and cgroups once each.
void BM_BareReads(benchmark::State& state) {
  const std::vector<std::string> paths = {
      kProc + "/net/ip_vs_stats", kProc + "/net/ip_vs_stats", kProc + "/net/ip_vs_stats",
      kProc + "/net/ip_vs_stats", kProc + "/net/ip_vs_stats", kProc + "/net/ip_vs",
      kProc + "/net/ip_vs",       kProc + "/net/ip_vs",       kProc + "/drbd",
      kProc + "/zoneinfo",        kProc + "/cgroups"};
  char buf[16384];
  for (auto _ : state) {
    for (const std::string& p : paths) {
      const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
      while (::read(fd, buf, sizeof buf) > 0) {
      }
      ::close(fd);
    }
    benchmark::DoNotOptimize(buf);
  }
}

// Each area alone, to see where a scrape's time goes.
template <void (*Register)(exporter::Registry&)>
void BM_Area(benchmark::State& state) {
  Collectors();  // sets the proc root
  static exporter::Registry* reg = [] {
    auto* r = new exporter::Registry;
    Register(*r);
    return r;
  }();
  for (auto _ : state) {
    CountingSink sink;
    reg->Collect(sink);
  }
}

BENCHMARK(BM_Area<RegisterCgroups>)->Name("BM_Area/cgroups");
BENCHMARK(BM_Area<RegisterDRBD>)->Name("BM_Area/drbd");
BENCHMARK(BM_Area<RegisterIPVS>)->Name("BM_Area/ipvs");
BENCHMARK(BM_Area<RegisterZoneinfo>)->Name("BM_Area/zoneinfo");
BENCHMARK(BM_Collect);
BENCHMARK(BM_Gather);
BENCHMARK(BM_BareReads);

// Keeps each run's time per iteration so the ratio can be printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) times[r.benchmark_name()] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> times;
};

}  // namespace
}  // namespace telvorn::metrics

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  telvorn::metrics::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto& t = reporter.times;
  if (t.contains("BM_BareReads") && t.at("BM_BareReads") > 0) {
    for (const char* name : {"BM_Collect", "BM_Gather"}) {
      if (t.contains(name)) {
        std::printf("%s / BM_BareReads = %.2fx\n", name, t.at(name) / t.at("BM_BareReads"));
      }
    }
  }
  benchmark::Shutdown();
  return 0;
}
