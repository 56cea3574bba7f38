/*
 * Checks the zoneinfo collector against files written under a temporary proc root. The tests cover
 * which lines become samples and in what order, how protection descriptors are made and reused
 * across scrapes, and how empty, missing, endless, blocking and unreachable files are handled.
 * Each test builds one collector, and it re-reads the file on every Collect, so changing the file
 * between calls changes the next scrape.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "metrics/blocks.h"
#include "metrics/procmisc_testing.h"
#include "metrics/zoneinfo_linux.h"

namespace telvorn::metrics {
namespace {

using testing::Collected;
using testing::TempProc;
using Lines = std::vector<std::string>;

// Samples follow the collector's own field order rather than file order, and a record's protection
// entries come last. "pages free" gives no sample, while the unparsable nr_free_pages value still
// yields one, with value 0.
TEST(Zoneinfo, SamplesPerRecordInTableOrderThenProtection) {
  TempProc proc;
  proc.Write("zoneinfo",
             "Node 0, zone      DMA\n"
             "  per-node stats\n"
             "      numa_hit 9\n"
             "      nr_dirtied   100\n"
             "  pages free     3975\n"
             "        high     49\n"
             "        protection: (0, 2877)\n"
             "      nr_free_pages abc\n"
             "Node 0, zone    DMA32\n"
             "        min      7\n");
  auto c = ZoneinfoCollector::NewZoneinfoCollector();
  ASSERT_TRUE(c) << c.error().message();
  Collected got;
  ASSERT_TRUE((*c)->Collect(got));
  EXPECT_EQ(got.Lines(), (Lines{
                             "node_zoneinfo_nr_free_pages{node=0,zone=DMA} 0",
                             "node_zoneinfo_high_pages{node=0,zone=DMA} 49",
                             "node_zoneinfo_nr_dirtied_total{node=0,zone=DMA} 100",
                             "node_zoneinfo_numa_hit_total{node=0,zone=DMA} 9",
                             "node_zoneinfo_protection_0{node=0,zone=DMA} 0",
                             "node_zoneinfo_protection_1{node=0,zone=DMA} 2877",
                             "node_zoneinfo_min_pages{node=0,zone=DMA32} 7",
                         }));
  // Sample 2 is nr_dirtied_total: _total fields are counters, while _pages fields and protection
  // entries are gauges.
  EXPECT_EQ(got.samples[2].type(), ValueType::kCounter);
  EXPECT_EQ(got.samples[1].type(), ValueType::kGauge);
  EXPECT_EQ(got.samples[5].type(), ValueType::kGauge);
}

TEST(Zoneinfo, ProtectionDescriptorsAreMadeOnceAndReused) {
  TempProc proc;
  proc.Write("zoneinfo",
             "Node 0, zone DMA\n  protection: (0, 2877, 15876, 15876, 15876)\n"
             "Node 0, zone Normal\n  protection: (0, 0, 0)\n  nr_mapped 4\n"
             "Node 1, zone Normal\n  protection: (0, x)\n  nr_mapped 5\n");
  auto c = ZoneinfoCollector::NewZoneinfoCollector();
  ASSERT_TRUE(c);
  // No protection descriptor exists before a Collect has seen a protection line.
  EXPECT_EQ((*c)->GaugeDesc("protection_0"), nullptr);

  Collected first, second;
  ASSERT_TRUE((*c)->Collect(first));
  ASSERT_TRUE((*c)->Collect(second));
  ASSERT_EQ(first.Lines(), second.Lines());
  // The nr_mapped sample comes before its record's protection samples, though it is later in the
  // file. Node 1's list, with its unparsable x, yields no protection samples at all, but its
  // nr_mapped sample survives.
  const Lines want = {
      "node_zoneinfo_protection_0{node=0,zone=DMA} 0",
      "node_zoneinfo_protection_1{node=0,zone=DMA} 2877",
      "node_zoneinfo_protection_2{node=0,zone=DMA} 15876",
      "node_zoneinfo_protection_3{node=0,zone=DMA} 15876",
      "node_zoneinfo_protection_4{node=0,zone=DMA} 15876",
      "node_zoneinfo_nr_mapped_pages{node=0,zone=Normal} 4",
      "node_zoneinfo_protection_0{node=0,zone=Normal} 0",
      "node_zoneinfo_protection_1{node=0,zone=Normal} 0",
      "node_zoneinfo_protection_2{node=0,zone=Normal} 0",
      "node_zoneinfo_nr_mapped_pages{node=1,zone=Normal} 5",  // malformed protection
  };
  EXPECT_EQ(first.Lines(), want);
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    // One descriptor per index serves both scrapes and every zone; samples 0 to 4 are the DMA
    // record's protection_0 to protection_4.
    const expo::DescPtr d = (*c)->GaugeDesc("protection_" + std::to_string(i));
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->help(), "Protection array " + std::to_string(i) + " field");
    EXPECT_EQ(d->labels(), (std::vector<std::string>{"node", "zone"}));
    EXPECT_EQ(&first.samples[i].desc(), d.get());
    EXPECT_EQ(&second.samples[i].desc(), d.get());
  }
  // Sample 6, the Normal zone's protection_0, reuses the descriptor made for DMA.
  EXPECT_EQ(&first.samples[6].desc(), &first.samples[0].desc());
}

TEST(Zoneinfo, LongProtectionList) {
  TempProc proc;
  std::string list = "0";
  // Gives 40 entries, 0 through 39. The last sample shows that the list length has no small cap
  // and that a descriptor is made for each new index.
  for (int i = 1; i < 40; ++i) list += ", " + std::to_string(i);
  proc.Write("zoneinfo", "Node 0, zone DMA\n  protection: (" + list + ")\n");
  auto c = ZoneinfoCollector::NewZoneinfoCollector();
  ASSERT_TRUE(c);
  Collected got;
  ASSERT_TRUE((*c)->Collect(got));
  ASSERT_EQ(got.samples.size(), 40u);
  EXPECT_EQ(got.Lines().back(), "node_zoneinfo_protection_39{node=0,zone=DMA} 39");
}

TEST(Zoneinfo, EmptyFileAndMissingFile) {
  TempProc proc;
  proc.Write("zoneinfo", "");
  auto c = ZoneinfoCollector::NewZoneinfoCollector();
  ASSERT_TRUE(c);
  Collected got;
  EXPECT_TRUE((*c)->Collect(got));
  EXPECT_TRUE(got.samples.empty());

  // Removing the file makes the next scrape fail with a not-exist error that wraps the open
  // failure and its path.
  std::filesystem::remove(proc.root() / "zoneinfo");
  auto st = (*c)->Collect(got);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "couldn't get zoneinfo: open " +
                                      (proc.root() / "zoneinfo").string() +
                                      ": no such file or directory");
  EXPECT_TRUE(st.error().Is(ErrorKind::kNotExist));
  EXPECT_TRUE(got.samples.empty());
}

TEST(Zoneinfo, EndlessOrBlockingFileEndsTheScrape) {
  TempProc proc;
  auto c = ZoneinfoCollector::NewZoneinfoCollector();
  ASSERT_TRUE(c);
  // /dev/zero never ends, so Collect must stop at a size limit and fail rather than read forever.
  std::filesystem::create_symlink("/dev/zero", proc.root() / "zoneinfo");
  Collected got;
  auto st = (*c)->Collect(got);
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().message().ends_with(": file too large")) << st.error().message();

  std::filesystem::remove(proc.root() / "zoneinfo");
  // A plain open for reading blocks on a FIFO that has no writer; the test finishes only if
  // Collect neither hangs here nor reports an error.
  ASSERT_EQ(mkfifo((proc.root() / "zoneinfo").c_str(), 0600), 0);
  EXPECT_TRUE((*c)->Collect(got));  // no writer: an empty file
  EXPECT_TRUE(got.samples.empty());
}

TEST(Zoneinfo, UnusableRootRegistersAnEmptyWrapper) {
  TempProc proc;
  setenv("TELVORN_PROCFS", (proc.root() / "absent").c_str(), 1);
  auto c = ZoneinfoCollector::NewZoneinfoCollector();
  ASSERT_FALSE(c);
  EXPECT_TRUE(c.error().message().starts_with("failed to open procfs: "));

  exporter::Registry reg;
  // Registration still adds exactly one metric when construction fails: a wrapper holding a null
  // collector, whose Collect adds no samples.
  RegisterZoneinfo(reg);
  ASSERT_EQ(reg.GetMetrics().size(), 1u);
  auto* wrapper = dynamic_cast<ZoneinfoCollectorWrapper*>(reg.GetMetrics()[0].get());
  ASSERT_NE(wrapper, nullptr);
  EXPECT_EQ(wrapper->collector, nullptr);
  Collected got;
  wrapper->Collect(got);
  EXPECT_TRUE(got.samples.empty());
}

}  // namespace
}  // namespace telvorn::metrics
