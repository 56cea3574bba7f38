/*
 * Builds the IPVS families from two tables, all reading through one lazily opened proc handle. The
 * five total families read the global statistics and each sends a single counter sample with no
 * labels. The three backend families read the backend list, and on every scrape
 * processIPVSBackends sums the backends that share the same six label values. Each summed group
 * then becomes one gauge sample. The NewIPVS factories pick rows by position, so the table order
 * must match them.
 */
#include "metrics/ipvs_linux.h"

#include "kstat/lazy_fs.h"
#include "metrics/blocks.h"

namespace telvorn::metrics {

namespace {

using kstat::IPVSBackendStatus;
using kstat::IPVSStats;
using Backends = std::vector<IPVSBackendStatus>;

// Shared by every IPVS family; readTotals and readBackends both call initIPVSFS before using it.
kstat::LazyFS ipvsFS{kstat::LazyFS::Kind::kProc};

constexpr std::string_view kSubsystem = "ipvs";

// After initIPVSFS succeeded, Get() is a flag check.
Result<IPVSStats> readTotals() {
  if (auto st = initIPVSFS(); !st) return std::unexpected(st.error());
  return kstat::ReadIPVSStats(**ipvsFS.Get());
}

Result<Backends> readBackends() {
  if (auto st = initIPVSFS(); !st) return std::unexpected(st.error());
  return kstat::ReadIPVSBackendStatus(**ipvsFS.Get());
}

// Field selects which statistic the row reports; one counter sample with no labels.
template <uint64_t IPVSStats::*Field>
void emitTotal(const baseMetrics& m, const IPVSStats& s, SampleSink& ch) {
  m.collectCounter(ch, {}, static_cast<double>(s.*Field));
}

template <uint64_t ipvsBackendStatus::*Field>
void emitBackend(const baseMetrics& m, const Backends& list, SampleSink& ch) {
  // The grouping uses the family's own labels, so the keys here are built from the same names as
  // the labels the family was made with.
  ipvsBackendSums sums = processIPVSBackends(list, m.labels);
  for (const auto& [key, sum] : sums.status) {
    // Each key is visited once, so its label values can be moved out of the sums. For example, two
    // backends with identical labels and 3 and 5 active connections send one sample of 8.
    m.collect(ch, std::move(sums.labels[key]), static_cast<double>(sum.*Field));
  }
}

// One row per family, in registration order.
struct TotalRow {
  std::string_view type;  // the findable type name
  std::string_view name;
  std::string_view help;
  // Runs on the statistics that readTotals returned for the same scrape.
  PerMetric<IPVSStats>::Emitter emit;
};
// Indexes 0 to 4 are used by NewIPVSConnections to NewIPVSOutgoingBytes, so reordering rows
// changes what those return.
constexpr TotalRow kTotals[] = {
    {"IPVSConnections", "connections_total", "The total number of connections made.",
     emitTotal<&IPVSStats::Connections>},
    {"IPVSIncomingPackets", "incoming_packets_total", "The total number of incoming packets.",
     emitTotal<&IPVSStats::IncomingPackets>},
    {"IPVSOutgoingPackets", "outgoing_packets_total", "The total number of outgoing packets.",
     emitTotal<&IPVSStats::OutgoingPackets>},
    {"IPVSIncomingBytes", "incoming_bytes_total", "The total amount of incoming data.",
     emitTotal<&IPVSStats::IncomingBytes>},
    {"IPVSOutgoingBytes", "outgoing_bytes_total", "The total amount of outgoing data.",
     emitTotal<&IPVSStats::OutgoingBytes>},
};

// Same shape as TotalRow, but its emitter takes the backend list.
struct BackendRow {
  std::string_view type;
  std::string_view name;
  std::string_view help;
  PerMetric<Backends>::Emitter emit;
};
// Indexes 0 to 2 are used by the three NewIPVSBackend factories.
constexpr BackendRow kBackendRows[] = {
    {"IPVSBackendConnectionsActive", "backend_connections_active",
     "The current active connections by local and remote address.",
     emitBackend<&ipvsBackendStatus::ActiveConn>},
    {"IPVSBackendConnectionsInactive", "backend_connections_inactive",
     "The current inactive connections by local and remote address.",
     emitBackend<&ipvsBackendStatus::InactConn>},
    {"IPVSBackendWeight", "backend_weight",
     "The current backend weight by local and remote address.",
     emitBackend<&ipvsBackendStatus::Weight>},
};

// An empty label list, matching the empty label values sent by emitTotal.
std::shared_ptr<exporter::Metric> newTotal(const TotalRow& r) {
  return NewPerMetric(kSubsystem, r.name, r.help, {}, readTotals, r.emit);
}

// Every backend family is built with the six backend labels.
std::shared_ptr<exporter::Metric> newBackend(const BackendRow& r) {
  return NewPerMetric(kSubsystem, r.name, r.help, ipvsBackendLabels, readBackends, r.emit);
}

// An unknown label name gives "", so all backends share that value for it.
std::string labelValue(const IPVSBackendStatus& b, std::string_view name) {
  if (name == "local_address") return b.LocalAddress.String();
  if (name == "local_port") return std::to_string(b.LocalPort);
  if (name == "remote_address") return b.RemoteAddress.String();
  if (name == "remote_port") return std::to_string(b.RemotePort);
  if (name == "proto") return b.Proto;
  if (name == "local_mark") return b.LocalMark;
  return "";
}

}  // namespace

// This order fixes both the order of label values and the order of parts in the grouping key.
const std::vector<std::string> ipvsBackendLabels = {"local_address", "local_port", "remote_address",
                                                    "remote_port",   "proto",      "local_mark"};

ipvsBackendSums processIPVSBackends(std::span<const IPVSBackendStatus> backends,
                                    std::span<const std::string> labels) {
  // Maps keyed by the joined label values: one holds the running sums and the other the label
  // values for each key.
  ipvsBackendSums out;
  for (const IPVSBackendStatus& b : backends) {
    std::vector<std::string> values;
    values.reserve(labels.size());
    std::string key;
    for (const std::string& name : labels) {
      // A dash goes before every value except the first, e.g. values TCP and 80 give the key
      // "TCP-80".
      if (!values.empty()) key += '-';
      key += values.emplace_back(labelValue(b, name));
    }
    // operator[] makes an entry the first time a key is seen; later backends with the same key add
    // to it.
    ipvsBackendStatus& s = out.status[key];
    s.ActiveConn += b.ActiveConn;
    s.InactConn += b.InactConn;
    s.Weight += b.Weight;
    // The key is moved only here, after the lookup above has used it. A repeated key overwrites
    // its labels with the same values.
    out.labels[std::move(key)] = std::move(values);
  }
  return out;
}

// Gets the shared handle only for its error; readTotals and readBackends call Get again to take
// the pointer.
Status initIPVSFS() {
  auto fs = ipvsFS.Get();
  if (!fs) return std::unexpected(fs.error());
  return {};
}

// Each factory builds a new collector from a fixed row; none of them registers it.
std::shared_ptr<exporter::Metric> NewIPVSConnections() { return newTotal(kTotals[0]); }
std::shared_ptr<exporter::Metric> NewIPVSIncomingPackets() { return newTotal(kTotals[1]); }
std::shared_ptr<exporter::Metric> NewIPVSOutgoingPackets() { return newTotal(kTotals[2]); }
std::shared_ptr<exporter::Metric> NewIPVSIncomingBytes() { return newTotal(kTotals[3]); }
std::shared_ptr<exporter::Metric> NewIPVSOutgoingBytes() { return newTotal(kTotals[4]); }
std::shared_ptr<exporter::Metric> NewIPVSBackendConnectionsActive() {
  return newBackend(kBackendRows[0]);
}
std::shared_ptr<exporter::Metric> NewIPVSBackendConnectionsInactive() {
  return newBackend(kBackendRows[1]);
}
std::shared_ptr<exporter::Metric> NewIPVSBackendWeight() { return newBackend(kBackendRows[2]); }

// All totals are registered before the backend families, each in table order.
void RegisterIPVS(exporter::Registry& reg) {
  for (const TotalRow& r : kTotals) reg.Register(newTotal(r));
  for (const BackendRow& r : kBackendRows) reg.Register(newBackend(r));
}

}  // namespace telvorn::metrics
