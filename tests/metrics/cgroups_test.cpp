/*
 * Tests the cgroup summary collector against a temporary proc tree. Each controller line of the
 * cgroups file gives two gauge samples in file order. Malformed or missing input gives an error
 * and no samples. A procfs root that cannot be opened makes RegisterCgroups register a wrapper
 * with no collector. TempProc supplies the root, and Collected gathers the samples sent.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "metrics/blocks.h"
#include "metrics/cgroups_linux.h"
#include "metrics/procmisc_testing.h"

namespace telvorn::metrics {
namespace {

using testing::Collected;
using testing::TempProc;
using Lines = std::vector<std::string>;

TEST(Cgroups, TwoSamplesPerControllerInFileOrder) {
  TempProc proc;
  // The header line is skipped. Columns are name, hierarchy, count and enabled, and rdma is
  // reported even though it is disabled (enabled is 0).
  proc.Write("cgroups",
             "#subsys_name\thierarchy\tnum_cgroups\tenabled\n"
             "cpuset\t0\t1\t1\n"
             "memory\t0\t57\t1\n"
             "rdma\t0\t3\t0\n");
  auto c = CgroupSummaryCollector::NewCgroupSummaryCollector();
  ASSERT_TRUE(c) << c.error().message();
  Collected got;
  ASSERT_TRUE((*c)->Collect(got));
  EXPECT_EQ(got.Lines(), (Lines{
                             "node_cgroups_cgroups{subsys_name=cpuset} 1",
                             "node_cgroups_enabled{subsys_name=cpuset} 1",
                             "node_cgroups_cgroups{subsys_name=memory} 57",
                             "node_cgroups_enabled{subsys_name=memory} 1",
                             "node_cgroups_cgroups{subsys_name=rdma} 3",
                             "node_cgroups_enabled{subsys_name=rdma} 0",
                         }));
  EXPECT_EQ(got.samples[0].desc().help(), "Current cgroup number of the subsystem.");
  // The enabled sample carries the same help text as the count sample.
  EXPECT_EQ(got.samples[1].desc().help(), "Current cgroup number of the subsystem.");
  EXPECT_EQ(got.samples[1].type(), ValueType::kGauge);
}

TEST(Cgroups, MalformedOrMissingFileSendsNothing) {
  TempProc proc;
  auto c = CgroupSummaryCollector::NewCgroupSummaryCollector();
  ASSERT_TRUE(c);
  // The cases are a line short of a column, an empty line, and a non-numeric count. Each fails the
  // whole collect, and even the valid first line sends nothing.
  for (const char* text : {"cpuset 0 1 1\nmemory 0 57\n", "cpuset 0 1 1\n\nmemory 0 57 1\n",
                           "cpuset 0 1 1\nmemory 0 5x 1\n"}) {
    SCOPED_TRACE(text);
    proc.Write("cgroups", text);
    Collected got;
    auto st = (*c)->Collect(got);
    ASSERT_FALSE(st);
    EXPECT_TRUE(st.error().message().starts_with("failed to get cgroup summaries: "));
    EXPECT_TRUE(got.samples.empty());
  }
  // With the file removed, the error is of kind kNotExist.
  std::filesystem::remove(proc.root() / "cgroups");
  Collected got;
  auto st = (*c)->Collect(got);
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Is(ErrorKind::kNotExist));
}

TEST(Cgroups, UnusableRootRegistersAnEmptyWrapper) {
  TempProc proc;
  proc.Write("file", "");
  // TELVORN_PROCFS now names a regular file, so opening procfs fails when the collector is built.
  setenv("TELVORN_PROCFS", (proc.root() / "file").c_str(), 1);
  auto c = CgroupSummaryCollector::NewCgroupSummaryCollector();
  ASSERT_FALSE(c);
  EXPECT_TRUE(c.error().message().starts_with("failed to open procfs: mount point"));
  exporter::Registry reg;
  RegisterCgroups(reg);
  // The wrapper is the first registered metric, and its collector stays null when construction
  // failed.
  auto* wrapper = dynamic_cast<CgroupSummaryCollectorWrapper*>(reg.GetMetrics().at(0).get());
  ASSERT_NE(wrapper, nullptr);
  EXPECT_EQ(wrapper->collector, nullptr);
}

}  // namespace
}  // namespace telvorn::metrics
