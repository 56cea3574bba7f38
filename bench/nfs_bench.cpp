// One scrape of the twenty NFS client and server collectors on the fixture
// tree, against the bare cost of the same twenty opens and reads, and the
// ratio of the two. Each family reads its file afresh, so the reads are the
// floor; the ratio says what parsing and building samples add on top.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "metrics/nfs_linux.h"
#include "metrics/nfsd_linux.h"

namespace telvorn::metrics {
namespace {

const std::string kProc = std::string(TELVORN_FIXTURES) + "/proc";

// Keeps the samples the way a scrape hands them on, and drops them after.
struct Kept : SampleSink {
  std::vector<expo::Sample> samples;
  void Send(expo::Sample s) override { samples.push_back(std::move(s)); }
};

// One scrape of the twenty collectors, keeping its samples until the next.
class Scraper {
 public:
  Scraper() {
    for (auto& m : NewNFSMetrics()) all_.push_back(m);
    for (auto& m : NewNFSdMetrics()) all_.push_back(m);
    sink_.samples.reserve(256);
  }
  size_t Run() {
    sink_.samples.clear();
    for (const auto& m : all_) m->Collect(sink_);
    return sink_.samples.size();
  }

 private:
  std::vector<std::shared_ptr<exporter::Metric>> all_;
  Kept sink_;
};

// The reads alone: open, read to the end, close, once per family.
class BareReads {
 public:
  BareReads() {
    paths_.assign(6, kProc + "/net/rpc/nfs");
    paths_.insert(paths_.end(), 14, kProc + "/net/rpc/nfsd");
  }
  size_t Run() {
    size_t bytes = 0;
    for (const std::string& p : paths_) {
      const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
      for (ssize_t n; (n = ::read(fd, buf_, sizeof buf_)) > 0;) bytes += static_cast<size_t>(n);
      ::close(fd);
    }
    return bytes;
  }

 private:
  std::vector<std::string> paths_;
  char buf_[8192];
};

void BM_Scrape(benchmark::State& state) {
  Scraper scraper;
  for (auto _ : state) {
    if (scraper.Run() != 195) state.SkipWithError("fixture scrape lost samples");
  }
}

void BM_BareReads(benchmark::State& state) {
  BareReads bare;
  for (auto _ : state) benchmark::DoNotOptimize(bare.Run());
}

BENCHMARK(BM_Scrape)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareReads)->Unit(benchmark::kMicrosecond);

double ThreadCPUSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// The ratio from blocks of scrapes alternating with blocks of bare reads, so
// that load on a shared machine weighs on both alike while each stays warm.
// Thread CPU time counts the kernel's share of the reads too.
void PrintRatio(int blocks, int per_block) {
  Scraper scraper;
  BareReads bare;
  double scrape = 0, reads = 0;
  for (int b = 0; b < blocks; ++b) {
    const double t0 = ThreadCPUSeconds();
    for (int i = 0; i < per_block; ++i) benchmark::DoNotOptimize(scraper.Run());
    const double t1 = ThreadCPUSeconds();
    for (int i = 0; i < per_block; ++i) benchmark::DoNotOptimize(bare.Run());
    const double t2 = ThreadCPUSeconds();
    scrape += t1 - t0;
    reads += t2 - t1;
  }
  const double n = static_cast<double>(blocks) * per_block;
  std::printf("alternating blocks, CPU per scrape: collectors %.1f us, bare reads %.1f us\n",
              scrape / n * 1e6, reads / n * 1e6);
  std::printf("scrape / bare reads: %.2fx\n", scrape / reads);
}

}  // namespace
}  // namespace telvorn::metrics

int main(int argc, char** argv) {
  setenv("TELVORN_PROCFS", telvorn::metrics::kProc.c_str(), 1);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  telvorn::metrics::PrintRatio(200, 25);
  benchmark::Shutdown();
  return 0;
}
