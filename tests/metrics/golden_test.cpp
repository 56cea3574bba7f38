// Scrapes every registered collector over the fixture trees and compares each
// area's families with its reviewed golden file: tests/golden/<subsystem>.prom
// holds exactly the families named node_<subsystem>_*. Set
// TELVORN_UPDATE_GOLDEN=1 to rewrite the files, then review the diff.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "exporter/registry.h"
#include "expo/gather.h"
#include "expo/text_format.h"
#include "metrics/blocks.h"

namespace telvorn::metrics {
namespace {

namespace fs = std::filesystem;

const fs::path kFixtures = TELVORN_FIXTURES;
// The golden directory sits next to the fixtures directory.
const fs::path kGolden = kFixtures.parent_path() / "golden";

// Reads in binary mode. A file that fails to open reads as empty.
std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(Golden, EveryAreaMatchesItsGoldenFile) {
  // Both roots are set before the collectors are registered and gathered.
  setenv("TELVORN_PROCFS", (kFixtures / "proc").c_str(), 1);
  setenv("TELVORN_SYSFS", (kFixtures / "sys").c_str(), 1);
  auto registry = std::make_shared<exporter::Registry>();
  RegisterCollectors(*registry);
  expo::MetricsRegistry reg;
  reg.Register(registry);
  const expo::Gathered g = reg.Gather();
  // Any collector error stops the test before the comparison.
  ASSERT_TRUE(g.errors.empty()) << expo::JoinErrors(g.errors);

  const bool update = std::getenv("TELVORN_UPDATE_GOLDEN") != nullptr;
  int compared = 0;
  for (const auto& entry : fs::directory_iterator(kGolden)) {
    if (entry.path().extension() != ".prom") continue;
    // The file stem picks the prefix: drbd.prom selects node_drbd_. The trailing underscore keeps
    // a longer subsystem name from matching.
    const std::string prefix = "node_" + entry.path().stem().string() + "_";
    std::vector<expo::Family> area;
    for (const expo::Family& f : g.families) {
      if (f.name().starts_with(prefix)) area.push_back(f);
    }
    std::string got;
    expo::WriteText(got, area);
    SCOPED_TRACE(entry.path().filename().string());
    if (update) {
      // Update mode rewrites the file from this scrape and skips the comparison.
      std::ofstream(entry.path(), std::ios::binary) << got;
    } else {
      // An empty area also flags a golden file whose families are no longer produced.
      EXPECT_FALSE(got.empty()) << "no family of " << prefix << " was scraped";
      EXPECT_EQ(got, ReadAll(entry.path()));
    }
    ++compared;
  }
  // Stops a missing or wrong directory from passing with nothing compared.
  EXPECT_GT(compared, 0) << "no golden file in " << kGolden;
}

}  // namespace
}  // namespace telvorn::metrics
