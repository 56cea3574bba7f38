// Overlapping first scrapes of the /proc collectors: they meet on the lazy
// open of the IPVS handle and on the zoneinfo protection descriptors. Short,
// so that it can run under ThreadSanitizer.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "expo/gather.h"
#include "expo/text_format.h"
#include "exporter/registry.h"
#include "metrics/blocks.h"

namespace telvorn::metrics {
namespace {

TEST(ProcConcurrency, OverlappingFirstScrapesAgree) {
  setenv("TELVORN_PROCFS", TELVORN_FIXTURES "/proc", 1);
  auto registry = std::make_shared<exporter::Registry>();
  RegisterCgroups(*registry);
  RegisterDRBD(*registry);
  RegisterIPVS(*registry);
  RegisterZoneinfo(*registry);
  expo::MetricsRegistry reg;
  reg.Register(registry);

  constexpr int kThreads = 4;
  std::vector<expo::Gathered> gathered(kThreads);
  std::latch start(kThreads);
  {
    std::vector<std::jthread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&, i] {
        start.arrive_and_wait();
        gathered[i] = reg.Gather();
      });
    }
  }

  std::vector<std::string> texts;
  for (const expo::Gathered& g : gathered) {
    ASSERT_TRUE(g.errors.empty()) << expo::JoinErrors(g.errors);
    expo::WriteText(texts.emplace_back(), g.families);
  }
  ASSERT_NE(texts[0].find("node_ipvs_backend_weight{"), std::string::npos);
  ASSERT_NE(texts[0].find("node_zoneinfo_protection_4{"), std::string::npos);
  for (int i = 1; i < kThreads; ++i) EXPECT_EQ(texts[i], texts[0]) << "scrape " << i;

  // One descriptor per protection position, whichever scrape made it.
  for (const expo::Family& f : gathered[0].families) {
    if (!f.name().starts_with("node_zoneinfo_protection_")) continue;
    SCOPED_TRACE(f.name());
    for (int i = 1; i < kThreads; ++i) {
      for (const expo::Family& g : gathered[i].families) {
        if (g.name() == f.name()) {
          EXPECT_EQ(g.desc, f.desc);
        }
      }
    }
  }
}

}  // namespace
}  // namespace telvorn::metrics
