// Cost per sample of gathering (filing, checks, sorting) and encoding 10,000
// synthetic samples in each output form.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "expo/gather.h"
#include "expo/handler.h"
#include "expo/text_format.h"

namespace telvorn::expo {
namespace {

// Each Gather covers 100 × 100 = 10,000 samples, the count PerSample reports.
constexpr int kFamilies = 100;
constexpr int kPerFamily = 100;

// 100 families of 100 samples with two labels, sent in an unsorted order.
class SyntheticCollector : public Collector {
 public:
  SyntheticCollector() {
    for (int f = 0; f < kFamilies; ++f) {
      descs_.push_back(NewDesc("node_bench_family_" + std::to_string(f) + "_total",
                               "Synthetic family for benchmarks.", {"device", "mode"}));
    }
  }
  void Collect(SampleSink& sink) override {
    for (int i = 0; i < kPerFamily; ++i) {
      // Because 37 and 100 share no factor, k visits 0 to 99 once each, out of order: i = 0, 1, 2,
      // 3 give 0, 37, 74, 11. Each pass sends one sample to every family, so the families arrive
      // interleaved.
      const int k = (i * 37) % kPerFamily;
      for (const auto& d : descs_) {
        auto s = NewConstMetric(*d, ValueType::kCounter, 1234567.0 + k,
                                {"dev" + std::to_string(k), k % 2 ? "read" : "write"});
        // Only a sample that NewConstMetric produced is sent.
        if (s) sink.Send(std::move(*s));
      }
    }
  }

 private:
  std::vector<DescPtr> descs_;
};

// Built on first use and never deleted, so every benchmark shares one collector.
MetricsRegistry& Registry() {
  static MetricsRegistry* reg = [] {
    auto* r = new MetricsRegistry;
    r->Register(std::make_shared<SyntheticCollector>());
    return r;
  }();
  return *reg;
}

// Items count samples, so the items rate is per sample.
void PerSample(benchmark::State& state) {
  state.SetItemsProcessed(state.iterations() * kFamilies * kPerFamily);
}

void BM_Gather(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(Registry().Gather());
  PerSample(state);
}

void BM_GatherAndText(benchmark::State& state) {
  for (auto _ : state) {
    const Gathered g = Registry().Gather();
    std::string out;
    WriteText(out, g.families);
    benchmark::DoNotOptimize(out);
  }
  PerSample(state);
}

// Gathering happens once, outside the loop, so only Answer's negotiation and encoding are timed.
void BM_Encode(benchmark::State& state, const char* accept, const char* encoding) {
  const Gathered g = Registry().Gather();
  for (auto _ : state) benchmark::DoNotOptimize(Answer(g, accept, encoding));
  PerSample(state);
}

const char* const kProto =
    "application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;encoding=delimited";

BENCHMARK(BM_Gather)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GatherAndText)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Encode, text_identity, "", "")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Encode, text_gzip, "", "gzip")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Encode, text_zstd, "", "zstd")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Encode, proto_identity, kProto, "")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Encode, proto_gzip, kProto, "gzip")->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace telvorn::expo

BENCHMARK_MAIN();
