// One scrape of the bcache and Fibre Channel collectors on the fixture tree,
// against the bare system calls that scrape cannot avoid: the same directory
// listings, opens, reads and closes, 28 times over the bcache tree and 15
// times over the Fibre Channel class. Prints scrape / bare at the end.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "exporter/registry.h"
#include "metrics/blocks.h"

namespace {

// BM_Scrape points TELVORN_SYSFS at this root, and the bare loops build every path from it, so
// both sides walk the same fixture tree.
const std::string kSys = std::string(TELVORN_FIXTURES) + "/sys";

// Keeps every sample, so the scrape also pays for storing and later destroying them, as a real
// sink would.
class KeepSink final : public telvorn::expo::SampleSink {
 public:
  void Send(telvorn::expo::Sample s) override { samples.push_back(std::move(s)); }
  std::vector<telvorn::expo::Sample> samples;
};

// TELVORN_SYSFS is set before the registry is built or collected. The samples counter reports the
// count from the last iteration.
void BM_Scrape(benchmark::State& state) {
  setenv("TELVORN_SYSFS", kSys.c_str(), 1);
  telvorn::exporter::Registry reg;
  telvorn::metrics::RegisterBcache(reg);
  telvorn::metrics::RegisterFibreChannel(reg);
  size_t samples = 0;
  // A new sink each iteration means the vector's growth and the samples' destruction are timed
  // every time.
  for (auto _ : state) {
    KeepSink sink;
    reg.Collect(sink);
    samples = sink.samples.size();
    benchmark::DoNotOptimize(sink.samples.data());
  }
  state.counters["samples"] = static_cast<double>(samples);
}
BENCHMARK(BM_Scrape);

// --- the bare cost -------------------------------------------------------

template <typename Fn>
void List(const std::string& dir, Fn&& fn) {
  // If the directory cannot be opened, fn is never called. Otherwise fn sees every entry,
  // including "." and "..", so callers do their own filtering.
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return;
  while (const dirent* e = readdir(d)) fn(std::string_view(e->d_name), e->d_type);
  closedir(d);
}

// Read to end of file, as a whole-file read must.
void ReadAll(const std::string& path) {
  // The buffer is static and shared by all calls; its contents are discarded. The loop stops at
  // end of file (0) or on an error (-1).
  static char buf[64 * 1024 + 1];
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return;
  while (read(fd, buf, sizeof buf) > 0) {
  }
  close(fd);
}

// Makes a single read of at most 128 bytes, as for a short attribute; a longer file is not read to
// its end.
void ReadOnce(const std::string& path) {
  char buf[128];
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return;
  benchmark::DoNotOptimize(read(fd, buf, sizeof buf));
  close(fd);
}

// Paths relative to each cache set directory; those under internal/ sit in a subdirectory.
constexpr const char* kSetFiles[] = {"average_key_size",
                                     "btree_cache_size",
                                     "cache_available_percent",
                                     "congested",
                                     "root_usage_percent",
                                     "tree_depth",
                                     "internal/active_journal_entries",
                                     "internal/btree_nodes",
                                     "internal/btree_read_average_duration_us",
                                     "internal/cache_read_races"};
constexpr const char* kBackingFiles[] = {"dirty_data",
                                         "writeback_rate_debug",
                                         "stats_total/bypassed",
                                         "stats_total/cache_bypass_hits",
                                         "stats_total/cache_bypass_misses",
                                         "stats_total/cache_hits",
                                         "stats_total/cache_miss_collisions",
                                         "stats_total/cache_misses",
                                         "stats_total/cache_readaheads"};
constexpr const char* kCacheFiles[] = {"io_errors", "metadata_written", "written",
                                       "priority_stats"};
constexpr const char* kHostFiles[] = {
    "speed",         "port_state",        "port_type",       "node_name",
    "port_id",       "port_name",         "fabric_name",     "dev_loss_tmo",
    "symbolic_name", "supported_classes", "supported_speeds"};

// A set entry must contain '-', which drops "." and ".." along with plain files. Inside each set,
// only bdevN and cacheN entries are read.
void BareBcacheTree() {
  const std::string root = kSys + "/fs/bcache/";
  List(root, [&](std::string_view set, unsigned char) {
    if (set.find('-') == set.npos) return;
    const std::string dir = root + std::string(set) + "/";
    for (const char* f : kSetFiles) ReadAll(dir + f);
    List(dir, [&](std::string_view dev, unsigned char) {
      const bool bdev = dev.starts_with("bdev");
      if (!bdev && !dev.starts_with("cache")) return;
      // Requires at least five characters and a final digit. "bdev0" and "cache1" pass; "bdev" is
      // too short; "cache" ends in 'e' and is dropped.
      if (dev.size() < 5 || dev[dev.size() - 1] < '0' || dev[dev.size() - 1] > '9') return;
      const std::string sub = dir + std::string(dev) + "/";
      if (bdev) {
        for (const char* f : kBackingFiles) ReadAll(sub + f);
      } else {
        for (const char* f : kCacheFiles) ReadAll(sub + f);
      }
    });
  });
}

// Reads the eleven host attributes once each, then every regular file in statistics/ except
// reset_statistics.
void BareFibreChannelClass() {
  const std::string root = kSys + "/class/fc_host/";
  List(root, [&](std::string_view host, unsigned char) {
    if (host == "." || host == "..") return;
    const std::string dir = root + std::string(host) + "/";
    for (const char* f : kHostFiles) ReadOnce(dir + f);
    const std::string stats = dir + "statistics/";
    List(stats, [&](std::string_view f, unsigned char type) {
      // An entry whose d_type is not DT_REG, such as DT_UNKNOWN, is skipped.
      if (type == DT_REG && f != "reset_statistics") ReadOnce(stats + std::string(f));
    });
  });
}

// One iteration holds 28 bcache walks and 15 Fibre Channel walks, and it is compared with one
// BM_Scrape iteration.
void BM_BareReads(benchmark::State& state) {
  for (auto _ : state) {
    for (int i = 0; i < 28; ++i) BareBcacheTree();
    for (int i = 0; i < 15; ++i) BareFibreChannelClass();
  }
}
BENCHMARK(BM_BareReads);

// Keeps each benchmark's adjusted real and CPU time by name. If a name repeats, the later run
// overwrites the earlier one.
class RatioReporter final : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      real_[r.benchmark_name()] = r.GetAdjustedRealTime();
      cpu_[r.benchmark_name()] = r.GetAdjustedCPUTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    // operator[] inserts 0 for a missing name, so a filtered-out BM_BareReads skips the print and
    // avoids dividing by zero. A missing BM_Scrape prints 0.00x.
    if (real_["BM_BareReads"] > 0 && cpu_["BM_BareReads"] > 0) {
      std::printf("scrape / bare reads: %.2fx real time, %.2fx CPU time\n",
                  real_["BM_Scrape"] / real_["BM_BareReads"],
                  cpu_["BM_Scrape"] / cpu_["BM_BareReads"]);
    }
  }

 private:
  std::map<std::string, double> real_;
  std::map<std::string, double> cpu_;
};

}  // namespace

// The custom reporter is what prints the ratio after the console table.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
