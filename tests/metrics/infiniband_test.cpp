/*
 * Tests the InfiniBand collectors' shared sysfs handle, infiniBandFS, which is opened on first use
 * and held for the whole process. A failed open is retried on a later scrape. A read failure
 * anywhere silences the InfiniBand families for that scrape without a scrape error. Overlapping
 * first scrapes give identical output equal to the golden file. Because the handle is process
 * state, the first test skips if it is already open and the death test runs in a child process.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <latch>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "expo/gather.h"
#include "expo/text_format.h"
#include "metrics/blocks.h"
#include "metrics/infiniband_linux.h"

namespace telvorn::metrics {
namespace {

namespace stdfs = std::filesystem;

const stdfs::path kFixtureSys = stdfs::path(TELVORN_FIXTURES) / "sys";

// Every registered collector, as one scrape runs them.
std::unique_ptr<expo::MetricsRegistry> AllCollectors() {
  auto registry = std::make_shared<exporter::Registry>();
  RegisterCollectors(*registry);
  auto reg = std::make_unique<expo::MetricsRegistry>();
  reg->Register(registry);
  return reg;
}

// Returns the names of the gathered families whose name starts with the prefix.
std::set<std::string> FamiliesWithPrefix(const expo::Gathered& g, const std::string& prefix) {
  std::set<std::string> names;
  for (const expo::Family& f : g.families) {
    if (f.name().starts_with(prefix)) names.insert(f.name());
  }
  return names;
}

TEST(InfiniBand, OpenIsRetriedAfterAFailedOpen) {
  if (infiniBandFS.ready()) GTEST_SKIP() << "handle opened by an earlier test in this process";
  const auto reg = AllCollectors();

  setenv("TELVORN_SYSFS", (kFixtureSys / "no-such-root").c_str(), 1);
  // Calling initInfiniBandFS directly with a missing root gives an error starting "failed to open
  // sysfs: ".
  auto failed = initInfiniBandFS();
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().message().starts_with("failed to open sysfs: "))
      << failed.error().message();
  // After a failed open, a scrape shows no InfiniBand family and no error, and the handle stays
  // unopened.
  const expo::Gathered first = reg->Gather();
  EXPECT_TRUE(first.errors.empty()) << expo::JoinErrors(first.errors);
  EXPECT_TRUE(FamiliesWithPrefix(first, "node_infiniband_").empty());
  EXPECT_FALSE(infiniBandFS.ready());

  // With a valid root, the next gather opens the handle and yields all 34 families.
  setenv("TELVORN_SYSFS", kFixtureSys.c_str(), 1);
  const expo::Gathered second = reg->Gather();
  // Clears TELVORN_SYSFS so later tests do not inherit this root.
  unsetenv("TELVORN_SYSFS");
  EXPECT_TRUE(second.errors.empty()) << expo::JoinErrors(second.errors);
  EXPECT_EQ(FamiliesWithPrefix(second, "node_infiniband_").size(), 34u);
  EXPECT_TRUE(infiniBandFS.ready());
}

// A read failure anywhere silences every InfiniBand family for that scrape,
// healthy adapters included, while the rest of the scrape goes on; the next
// scrape reads afresh. Runs in a fresh process, so the handle is opened on
// this test's tree.
TEST(InfiniBandDeathTest, ReadFailureSilencesEveryFamilyForThatScrape) {
  // The threadsafe style re-runs the test binary for the child, so the child's handle starts
  // unopened.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto scenario = [] {
    std::string tmpl = (stdfs::temp_directory_path() / "telvorn-ib-XXXXXX").string();
    // mkdtemp fills in XXXXXX in place, so tmpl must stay writable.
    const stdfs::path root = mkdtemp(tmpl.data());
    const stdfs::path cls = root / "class/infiniband";
    auto write = [&](const std::string& rel, const std::string& text) {
      stdfs::create_directories((cls / rel).parent_path());
      std::ofstream(cls / rel) << text;
    };
    // Both adapters get identical files. Only the hw_counters directory, added after the first
    // gather, tells them apart.
    for (const std::string dev : {"mlx4_0", "mlx5_0"}) {
      write(dev + "/fw_ver", "1.0\n");
      write(dev + "/ports/1/state", "4: ACTIVE\n");
      write(dev + "/ports/1/phys_state", "5: LinkUp\n");
      write(dev + "/ports/1/rate", "100 Gb/sec (4X EDR)\n");
      write(dev + "/ports/1/counters/port_rcv_data", "1\n");
    }
    setenv("TELVORN_SYSFS", root.c_str(), 1);
    const auto reg = AllCollectors();
    // mlx5_0 has no hw_counters/: the whole class read fails.
    const expo::Gathered broken = reg->Gather();
    // Adding this file mends the tree, and the next gather reads it afresh.
    write("mlx5_0/ports/1/hw_counters/lifespan", "10\n");
    const expo::Gathered mended = reg->Gather();
    stdfs::remove_all(root);

    const auto ib_broken = FamiliesWithPrefix(broken, "node_infiniband_");
    const auto ib_mended = FamiliesWithPrefix(mended, "node_infiniband_");
    // The counts go to stderr, where EXPECT_EXIT matches them against its pattern.
    std::fprintf(stderr, "errors=%zu,%zu ib=%zu,%zu time=%zu\n", broken.errors.size(),
                 mended.errors.size(), ib_broken.size(), ib_mended.size(),
                 FamiliesWithPrefix(broken, "node_time_").size());
    // Mended: info, state, physical state, rate and the one counter present.
    const bool ok = broken.errors.empty() && mended.errors.empty() && ib_broken.empty() &&
                    ib_mended.size() == 5 && !FamiliesWithPrefix(broken, "node_time_").empty();
    // _Exit ends the child at once, without running destructors or atexit handlers.
    std::_Exit(ok ? 0 : 1);
  };
  EXPECT_EXIT(scenario(), ::testing::ExitedWithCode(0), "errors=0,0 ib=0,5 time=");
}

// Overlapping first scrapes: the handle is opened once and every scrape sees
// the same complete set of samples.
TEST(InfiniBand, OverlappingScrapesAgree) {
  setenv("TELVORN_SYSFS", kFixtureSys.c_str(), 1);
  auto registry = std::make_shared<exporter::Registry>();
  RegisterInfiniBand(*registry);
  // RegisterInfiniBand adds 34 entries.
  ASSERT_EQ(registry->GetMetrics().size(), 34u);
  expo::MetricsRegistry reg;
  reg.Register(registry);

  constexpr int kScrapes = 4;
  // The latch releases all four threads together, so their first scrapes overlap.
  std::latch start(kScrapes);
  std::vector<std::string> texts(kScrapes);
  std::vector<size_t> errors(kScrapes);
  {
    std::vector<std::jthread> threads;
    for (int i = 0; i < kScrapes; ++i) {
      threads.emplace_back([&, i] {
        start.arrive_and_wait();
        const expo::Gathered g = reg.Gather();
        errors[i] = g.errors.size();
        expo::WriteText(texts[i], g.families);
      });
    }
  }
  unsetenv("TELVORN_SYSFS");
  std::ifstream golden(stdfs::path(TELVORN_FIXTURES).parent_path() / "golden/infiniband.prom");
  // The istreambuf_iterator reads the whole file, and the empty braces make the end iterator.
  const std::string want((std::istreambuf_iterator<char>(golden)), {});
  // Stops a missing golden file from turning the comparison into empty against empty.
  ASSERT_FALSE(want.empty());
  for (int i = 0; i < kScrapes; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(errors[i], 0u);
    EXPECT_EQ(texts[i], want);
  }
}

}  // namespace
}  // namespace telvorn::metrics
