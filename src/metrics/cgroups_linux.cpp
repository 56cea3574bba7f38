/*
 * Reports each cgroup controller's group count and enabled flag as two gauges labelled by
 * subsystem name. The factory opens procfs once and builds both metrics around shared descriptors.
 * Each Collect rereads the summaries through that handle and sends one pair of samples per
 * controller, skipping entries with no name.
 */
#include "metrics/cgroups_linux.h"

#include "kstat/cgroups.h"
#include "metrics/blocks.h"

namespace telvorn::metrics {

namespace {
constexpr std::string_view kHelp = "Current cgroup number of the subsystem.";
}  // namespace

void CgroupsMetric::Collect(SampleSink& ch, double value, const std::string& subsys) const {
  base_->collect(ch, {subsys}, value);
}

std::shared_ptr<CgroupsMetric> newCgroupsMetric(std::string_view name, std::string help) {
  // A descriptor under the cgroups subsystem with the single label subsys_name, whose value
  // Collect supplies.
  return std::make_shared<CgroupsMetric>(std::make_shared<baseMetrics>(
      baseMetrics{{}, NodeDesc("cgroups", name, std::move(help), {"subsys_name"})}));
}

Result<std::shared_ptr<CgroupSummaryCollector>> CgroupSummaryCollector::NewCgroupSummaryCollector(
    std::shared_ptr<logger::StructuredLogger> log) {
  auto fs = kstat::FS::OpenProc(kstat::ProcRoot());
  if (!fs) {
    return std::unexpected(
        Error::Wrap("failed to open procfs: " + fs.error().message(), fs.error()));
  }
  // Built with new because the constructor is private, which make_shared cannot reach.
  std::shared_ptr<CgroupSummaryCollector> c(new CgroupSummaryCollector(std::move(*fs)));
  c->cgroups_ = newCgroupsMetric("cgroups", std::string(kHelp));
  c->enabled_ = newCgroupsMetric("enabled", std::string(kHelp));
  // A null logger falls back to the shared default logger on standard error.
  c->logger_ = log ? std::move(log) : logger::DefaultStructuredLogger();
  return c;
}

Status CgroupSummaryCollector::Collect(SampleSink& ch) const {
  auto summaries = kstat::ReadCgroupSummaries(fs_);
  if (!summaries) {
    return std::unexpected(Error::Wrap(
        "failed to get cgroup summaries: " + summaries.error().message(), summaries.error()));
  }
  for (const kstat::CgroupSummary& s : *summaries) {
    // An empty name would give a blank label value, so the entry is logged at debug and dropped.
    // The other controllers are still sent.
    if (s.SubsysName.empty()) {
      logger_->Debug("skipping cgroup summary with empty subsys name");
      continue;
    }
    cgroups_->Collect(ch, static_cast<double>(s.Cgroups), s.SubsysName);
    enabled_->Collect(ch, static_cast<double>(s.Enabled), s.SubsysName);
  }
  return {};
}

void RegisterCgroups(exporter::Registry& reg) {
  // The factory is called with no argument, so the collector uses the default structured logger.
  RegisterWrapped<CgroupSummaryCollector>(
      reg, [] { return CgroupSummaryCollector::NewCgroupSummaryCollector(); });
}

}  // namespace telvorn::metrics
