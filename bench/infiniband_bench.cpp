// One scrape of the 34 InfiniBand families on the fixture tree (each reads
// the whole class, then gathering files, checks and sorts the samples),
// against the bare cost of the same directory listings, opens and reads done
// 34 times in a loop. Prints the ratio of the two.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "expo/gather.h"
#include "metrics/blocks.h"

namespace telvorn {
namespace {

const std::string kSys = std::string(TELVORN_FIXTURES) + "/sys";
constexpr int kFamilies = 34;

size_t ReadAt(int dirfd, const char* name, size_t max) {
  char buf[65536];
  const int fd = ::openat(dirfd, name, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return 0;
  size_t total = 0;
  for (;;) {
    const ssize_t n = ::read(fd, buf, max);
    if (n <= 0) break;
    total += static_cast<size_t>(n);
    if (max <= 128) break;  // attributes take one short read
  }
  ::close(fd);
  return total;
}

// Lists `name` under `parent`, reading every regular file once.
size_t ReadEveryFile(int parent, const char* name) {
  const int fd = ::openat(parent, name, O_RDONLY | O_CLOEXEC | O_DIRECTORY);
  if (fd < 0) return 0;
  DIR* d = ::fdopendir(fd);
  size_t total = 0;
  while (const dirent* e = ::readdir(d)) {
    if (e->d_type == DT_REG) total += ReadAt(fd, e->d_name, 128);
  }
  ::closedir(d);
  return total;
}

// The listings, opens and reads one class read needs, and nothing else.
size_t BareClassRead() {
  size_t total = 0;
  DIR* cls = ::opendir((kSys + "/class/infiniband").c_str());
  const int cfd = ::dirfd(cls);
  while (const dirent* a = ::readdir(cls)) {
    const std::string_view adapter(a->d_name);
    if (adapter == "." || adapter == "..") continue;
    const int afd = ::openat(cfd, a->d_name, O_RDONLY | O_CLOEXEC | O_DIRECTORY);
    for (const char* f : {"fw_ver", "board_id", "hca_type"}) total += ReadAt(afd, f, 128);
    const int pfd = ::openat(afd, "ports", O_RDONLY | O_CLOEXEC | O_DIRECTORY);
    DIR* ports = ::fdopendir(pfd);
    while (const dirent* p = ::readdir(ports)) {
      if (p->d_name[0] == '.') continue;
      const int fd = ::openat(pfd, p->d_name, O_RDONLY | O_CLOEXEC | O_DIRECTORY);
      for (const char* f : {"state", "phys_state", "rate"}) total += ReadAt(fd, f, 65536);
      const bool irdma = adapter.starts_with("irdma");
      if (!irdma) {
        total += ReadEveryFile(fd, "counters");
        total += ReadEveryFile(fd, "counters_ext");
      }
      if (irdma || adapter.starts_with("mlx5_")) total += ReadEveryFile(fd, "hw_counters");
      ::close(fd);
    }
    ::closedir(ports);
    ::close(afd);
  }
  ::closedir(cls);
  return total;
}

void BM_BareReads(benchmark::State& state) {
  for (auto _ : state) {
    for (int i = 0; i < kFamilies; ++i) benchmark::DoNotOptimize(BareClassRead());
  }
}
BENCHMARK(BM_BareReads);

void BM_Scrape(benchmark::State& state) {
  setenv("TELVORN_SYSFS", kSys.c_str(), 1);
  auto registry = std::make_shared<exporter::Registry>();
  metrics::RegisterInfiniBand(*registry);
  expo::MetricsRegistry reg;
  reg.Register(registry);
  for (auto _ : state) {
    const expo::Gathered g = reg.Gather();
    if (g.families.size() != kFamilies || !g.errors.empty()) {
      state.SkipWithError("the fixture scrape is incomplete");
      break;
    }
    benchmark::DoNotOptimize(g);
  }
}
BENCHMARK(BM_Scrape);

// Remembers each benchmark's time per iteration for the ratio.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  RatioReporter() : ConsoleReporter(OO_None) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      if (r.run_type == Run::RT_Iteration && !r.error_occurred) {
        real_[r.benchmark_name()] = r.GetAdjustedRealTime();
        cpu_[r.benchmark_name()] = r.GetAdjustedCPUTime();
      }
    }
  }
  std::map<std::string, double> real_;
  std::map<std::string, double> cpu_;
};

}  // namespace
}  // namespace telvorn

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  telvorn::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const auto* times : {&reporter.real_, &reporter.cpu_}) {
    const auto bare = times->find("BM_BareReads");
    const auto scrape = times->find("BM_Scrape");
    if (bare != times->end() && scrape != times->end() && bare->second > 0) {
      std::printf("scrape / bare reads (%s time): %.2fx\n",
                  times == &reporter.real_ ? "real" : "CPU", scrape->second / bare->second);
    }
  }
  benchmark::Shutdown();
  return 0;
}
