// Overlapping first scrapes of the bcache and Fibre Channel collectors: each
// must open its lazily opened handle once and see the whole fixture tree.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "expo/gather.h"
#include "expo/text_format.h"
#include "exporter/registry.h"
#include "metrics/blocks.h"

namespace telvorn::metrics {
namespace {

// Gathers once and renders the text exposition format. On gather errors it returns a string
// starting "errors: ", so a bad scrape compares unequal instead of failing inside a thread.
std::string Scrape(const expo::MetricsRegistry& reg) {
  const expo::Gathered g = reg.Gather();
  if (!g.errors.empty()) return "errors: " + expo::JoinErrors(g.errors);
  std::string text;
  expo::WriteText(text, g.families);
  return text;
}

TEST(BcacheFibreChannel, OverlappingFirstScrapesAgree) {
  const std::filesystem::path fixtures = TELVORN_FIXTURES;
  // Points the collectors at the fixture sysfs tree before they are registered or scraped.
  setenv("TELVORN_SYSFS", (fixtures / "sys").c_str(), 1);
  auto collectors = std::make_shared<exporter::Registry>();
  RegisterBcache(*collectors);
  RegisterFibreChannel(*collectors);
  expo::MetricsRegistry reg;
  reg.Register(collectors);

  constexpr int kScrapes = 4;
  std::vector<std::string> got(kScrapes);
  {
    // The threads join at the end of this block, so every entry of got is filled before the
    // comparison.
    std::vector<std::jthread> threads;
    for (int i = 0; i < kScrapes; ++i) {
      threads.emplace_back([&, i] { got[i] = Scrape(reg); });
    }
  }
  // The reference scrape runs after all threads finish. Checking for one family of each collector
  // stops two empty outputs from agreeing trivially.
  const std::string want = Scrape(reg);
  EXPECT_NE(want.find("node_bcache_cache_hits_total{"), std::string::npos) << want;
  EXPECT_NE(want.find("node_fibrechannel_info{"), std::string::npos) << want;
  for (int i = 0; i < kScrapes; ++i) EXPECT_EQ(got[i], want) << "scrape " << i;
}

}  // namespace
}  // namespace telvorn::metrics
