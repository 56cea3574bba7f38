#pragma once

// What the benchmarks that time a scrape against its floor in one iteration
// share: the clock they read, and the reporter that keeps their ratios for
// main to print after the console report.
#include <benchmark/benchmark.h>
#include <time.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace telvorn::bench {

// Nanoseconds on `clock`.
inline double Now(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return static_cast<double>(ts.tv_sec) * 1e9 + static_cast<double>(ts.tv_nsec);
}

// The console reporter, keeping the counters of one benchmark's runs (the
// median when it is repeated).
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  explicit RatioReporter(std::string function) : function_(std::move(function)) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.run_name.function_name != function_) continue;
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name != "median") continue;
      for (const auto& [name, counter] : r.counters) ratios[name] = counter.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }

  std::map<std::string, double> ratios;

 private:
  std::string function_;
};

}  // namespace telvorn::bench
