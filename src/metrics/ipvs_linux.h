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

// The backends summed per label set, keyed by their label values (one value
// per name of `labels`, in that order).
std::map<std::vector<std::string>, ipvsBackendStatus> processIPVSBackends(
    std::span<const kstat::IPVSBackendStatus> backends, std::span<const std::string> labels);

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
