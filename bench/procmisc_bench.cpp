// One scrape of the IPVS, DRBD, zoneinfo and control-group collectors over
// the fixture tree, against the bare cost of the same opens and reads, in one
// run; prints the ratio of the two.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "expo/gather.h"
#include "exporter/registry.h"
#include "metrics/blocks.h"
#include "ratio_reporter.h"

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
void BareReads() {
  static const std::vector<std::string> paths = {
      kProc + "/net/ip_vs_stats", kProc + "/net/ip_vs_stats", kProc + "/net/ip_vs_stats",
      kProc + "/net/ip_vs_stats", kProc + "/net/ip_vs_stats", kProc + "/net/ip_vs",
      kProc + "/net/ip_vs",       kProc + "/net/ip_vs",       kProc + "/drbd",
      kProc + "/zoneinfo",        kProc + "/cgroups"};
  char buf[16384];
  for (const std::string& p : paths) {
    const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    while (::read(fd, buf, sizeof buf) > 0) {
    }
    ::close(fd);
  }
  benchmark::DoNotOptimize(buf);
}

void BM_BareReads(benchmark::State& state) {
  for (auto _ : state) BareReads();
}

// The three side by side in every iteration, so that the machine's load
// weighs on all of them alike; the counters are the ratios to the reads.
void BM_ScrapeVsReads(benchmark::State& state) {
  exporter::Registry& reg = Collectors();
  expo::MetricsRegistry metrics;
  metrics.Register(std::shared_ptr<exporter::Registry>(&reg, [](auto*) {}));
  double bare[2] = {}, collect[2] = {}, gather[2] = {};
  const clockid_t clocks[2] = {CLOCK_MONOTONIC, CLOCK_THREAD_CPUTIME_ID};
  for (auto _ : state) {
    for (int c = 0; c < 2; ++c) {
      const double t0 = bench::Now(clocks[c]);
      BareReads();
      const double t1 = bench::Now(clocks[c]);
      CountingSink sink;
      reg.Collect(sink);
      const double t2 = bench::Now(clocks[c]);
      benchmark::DoNotOptimize(metrics.Gather());
      const double t3 = bench::Now(clocks[c]);
      bare[c] += t1 - t0;
      collect[c] += t2 - t1;
      gather[c] += t3 - t2;
    }
  }
  state.counters["collect_real"] = collect[0] / bare[0];
  state.counters["gather_real"] = gather[0] / bare[0];
  state.counters["collect_cpu"] = collect[1] / bare[1];
  state.counters["gather_cpu"] = gather[1] / bare[1];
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
BENCHMARK(BM_ScrapeVsReads);

}  // namespace
}  // namespace telvorn::metrics

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  telvorn::bench::RatioReporter reporter("BM_ScrapeVsReads");
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto& r = reporter.ratios;
  if (r.contains("collect_cpu")) {
    std::printf("collectors / bare reads: %.2fx cpu, %.2fx real\n", r.at("collect_cpu"),
                r.at("collect_real"));
    std::printf("gathered scrape / bare reads: %.2fx cpu, %.2fx real\n", r.at("gather_cpu"),
                r.at("gather_real"));
  }
  benchmark::Shutdown();
  return 0;
}
