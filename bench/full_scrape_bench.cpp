// One full scrape of the fixture trees (every collector through the real
// registry, gathered and encoded as text) against its floor: the same
// directory listings, opens and reads replayed in a bare loop from
// bench/full_scrape.ops, which bench/record-scrape-ops records with strace
// from `full_scrape_bench --record`. Both run in each iteration, so the
// machine's load weighs on them alike; the ratio is printed at the end.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/timex.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "expo/gather.h"
#include "expo/handler.h"
#include "exporter/registry.h"
#include "metrics/blocks.h"
#include "ratio_reporter.h"

namespace telvorn::metrics {
namespace {

const std::string kFixtures = TELVORN_FIXTURES;
const std::string kOps = kFixtures + "/../../bench/full_scrape.ops";

expo::MetricsRegistry& Scraper() {
  static expo::MetricsRegistry* m = [] {
    setenv("TELVORN_PROCFS", (kFixtures + "/proc").c_str(), 1);
    setenv("TELVORN_SYSFS", (kFixtures + "/sys").c_str(), 1);
    auto reg = std::make_shared<exporter::Registry>();
    RegisterCollectors(*reg);
    auto* mr = new expo::MetricsRegistry;
    mr->Register(reg);
    return mr;
  }();
  return *m;
}

size_t Scrape() {
  const expo::HttpAnswer a = ServeMetrics(Scraper(), "", "");
  return a.body.size();
}

// One recorded system call; descriptors are those of the recording, mapped
// to ours as the replay opens them.
struct Op {
  char kind;
  int fd;
  long a;
  long b;
  std::string path;
};

std::vector<Op> LoadOps() {
  std::vector<Op> ops;
  std::ifstream in(kOps);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream ls(line);
    Op op{};
    ls >> op.kind;
    switch (op.kind) {
      case 'o':  // dirfd flags result path
        ls >> op.fd >> op.a >> op.b;
        break;
      case 's':  // dirfd flags path
        ls >> op.fd >> op.a;
        break;
      case 'f':  // fd cmd arg
        ls >> op.fd >> op.a >> op.b;
        break;
      default:  // fd [size]
        ls >> op.fd >> op.a;
    }
    if (op.kind == 'o' || op.kind == 's') {
      ls >> std::ws;
      std::getline(ls, op.path);
      if (op.path == "-") op.path.clear();
      if (op.path.starts_with('@')) op.path = kFixtures + op.path.substr(1);
    }
    ops.push_back(std::move(op));
  }
  return ops;
}

const std::vector<Op>& Ops() {
  static const std::vector<Op> ops = LoadOps();
  return ops;
}

void Replay(const std::vector<Op>& ops) {
  static char buf[1 << 17];
  int fds[1024];
  const auto fd = [&](int recorded) { return recorded < 0 ? AT_FDCWD : fds[recorded]; };
  for (const Op& op : ops) {
    switch (op.kind) {
      case 'o': {
        const int r = ::openat(fd(op.fd), op.path.c_str(), static_cast<int>(op.a));
        if (op.b >= 0) fds[op.b] = r;
        break;
      }
      case 'r':
        benchmark::DoNotOptimize(::read(fds[op.fd], buf, static_cast<size_t>(op.a)));
        break;
      case 'g':
        benchmark::DoNotOptimize(
            ::syscall(SYS_getdents64, fds[op.fd], buf, static_cast<size_t>(op.a)));
        break;
      case 's': {
        struct stat st;
        benchmark::DoNotOptimize(
            ::fstatat(fd(op.fd), op.path.c_str(), &st, static_cast<int>(op.a)));
        break;
      }
      case 'f':
        benchmark::DoNotOptimize(::fcntl(fds[op.fd], static_cast<int>(op.a), op.b));
        break;
      case 'c':
        ::close(fds[op.fd]);
        break;
      case 'u':
        fds[op.fd] = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
        break;
      case 'n': {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(op.a));
        ::connect(fds[op.fd], reinterpret_cast<sockaddr*>(&a), sizeof a);
        break;
      }
      case 't':
        ::send(fds[op.fd], buf, static_cast<size_t>(op.a), MSG_DONTWAIT);
        break;
      case 'p': {
        pollfd p{fds[op.fd], POLLIN, 0};
        ::poll(&p, 1, static_cast<int>(op.a));
        break;
      }
      case 'a': {
        timex tx{};
        benchmark::DoNotOptimize(::clock_adjtime(CLOCK_REALTIME, &tx));
        break;
      }
      case 'v':
        ::recv(fds[op.fd], buf, static_cast<size_t>(op.a), MSG_DONTWAIT);
        break;
    }
  }
}

void BM_FullScrape(benchmark::State& state) {
  size_t bytes = 0;
  for (auto _ : state) bytes = Scrape();
  state.counters["bytes"] = static_cast<double>(bytes);
}

void BM_Floor(benchmark::State& state) {
  const auto& ops = Ops();
  for (auto _ : state) Replay(ops);
  state.counters["ops"] = static_cast<double>(ops.size());
}

// The scrape and its floor side by side in every iteration; the counters
// are the scrape's cost over the floor's.
void BM_ScrapeVsFloor(benchmark::State& state) {
  const auto& ops = Ops();
  double floor[2] = {}, scrape[2] = {};
  const clockid_t clocks[2] = {CLOCK_MONOTONIC, CLOCK_THREAD_CPUTIME_ID};
  for (auto _ : state) {
    for (int c = 0; c < 2; ++c) {
      const double t0 = bench::Now(clocks[c]);
      Replay(ops);
      const double t1 = bench::Now(clocks[c]);
      benchmark::DoNotOptimize(Scrape());
      const double t2 = bench::Now(clocks[c]);
      floor[c] += t1 - t0;
      scrape[c] += t2 - t1;
    }
  }
  state.counters["ratio_real"] = scrape[0] / floor[0];
  state.counters["ratio_cpu"] = scrape[1] / floor[1];
}

BENCHMARK(BM_FullScrape)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Floor)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ScrapeVsFloor)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace telvorn::metrics

int main(int argc, char** argv) {
  using namespace telvorn::metrics;
  if (argc == 2 && std::string(argv[1]) == "--record") {
    // Warm (lazy opens), mark, the scrape to record, mark.
    Scrape();
    ::access("telvorn-scrape-mark", F_OK);
    Scrape();
    ::access("telvorn-scrape-mark", F_OK);
    return 0;
  }
  if (Ops().empty()) {
    std::fprintf(stderr, "no operations in %s; run bench/record-scrape-ops\n", kOps.c_str());
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  telvorn::bench::RatioReporter reporter("BM_ScrapeVsFloor");
  benchmark::RunSpecifiedBenchmarks(&reporter);
  if (reporter.ratios.contains("ratio_cpu")) {
    std::printf("full scrape / floor: %.2fx cpu, %.2fx real (target <= 1.3x)\n",
                reporter.ratios.at("ratio_cpu"), reporter.ratios.at("ratio_real"));
  }
  benchmark::Shutdown();
  return 0;
}
