#pragma once

#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "kstat/ipvs.h"
#include "metrics/metrics.h"

// The IP Virtual Server families: five totals from net/ip_vs_stats and three
// per-backend gauges from net/ip_vs. Each type is a PerMetric row of the
// tables in ipvs_linux.cpp; every Collect reads its file afresh.
namespace telvorn::metrics {

// The backend label names, for descriptors and for processIPVSBackends.
extern const std::vector<std::string> ipvsBackendLabels;

// The per-label-set sums of the backends.
struct ipvsBackendStatus {
  uint64_t ActiveConn = 0;
  uint64_t InactConn = 0;
  uint64_t Weight = 0;
};

// The backends summed per label set: both maps are keyed by the label values
// (one per name of `labels`, in that order) joined with "-". Only the last
// label, the mark, is free text, so the key tells label sets apart.
struct ipvsBackendSums {
  std::map<std::string, ipvsBackendStatus> status;
  std::map<std::string, std::vector<std::string>> labels;
};
ipvsBackendSums processIPVSBackends(std::span<const kstat::IPVSBackendStatus> backends,
                                    std::span<const std::string> labels);

// Opens ipvsFS once; "failed to open procfs: %w" and a retry next time on failure.
Status initIPVSFS();

std::shared_ptr<exporter::Metric> NewIPVSConnections();
std::shared_ptr<exporter::Metric> NewIPVSIncomingPackets();
std::shared_ptr<exporter::Metric> NewIPVSOutgoingPackets();
std::shared_ptr<exporter::Metric> NewIPVSIncomingBytes();
std::shared_ptr<exporter::Metric> NewIPVSOutgoingBytes();
std::shared_ptr<exporter::Metric> NewIPVSBackendConnectionsActive();
std::shared_ptr<exporter::Metric> NewIPVSBackendConnectionsInactive();
std::shared_ptr<exporter::Metric> NewIPVSBackendWeight();

}  // namespace telvorn::metrics
