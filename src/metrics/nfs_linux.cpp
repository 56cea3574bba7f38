/*
 * Builds the NFS client's six per-metric collectors from a table of family rows, all reading
 * client statistics through one lazily opened /proc handle. NewNFSMetrics turns each row into a
 * PerMetric with readNFSStats as its reader and the row's lambda as its emitter, so every
 * collector reparses the statistics on its own scrape. The request family pairs each version's
 * counter array with a method name table by position, and static_asserts hold each table to its
 * array's length.
 */
#include "metrics/nfs_linux.h"

#include <span>
#include <string_view>

#include "kstat/lazy_fs.h"
#include "metrics/blocks.h"

namespace telvorn::metrics {

namespace {

using Stats = kstat::NFSStats;

// One handle for all six collectors, reached only through initNFSFS.
kstat::LazyFS nfsFS{kstat::LazyFS::Kind::kProc};

// Fails when the handle cannot be opened or ReadNFSStats fails; PerMetric then sends nothing from
// this collector for that scrape.
Result<Stats> readNFSStats() {
  auto fs = initNFSFS();
  if (!fs) return std::unexpected(fs.error());
  return kstat::ReadNFSStats(**fs);
}

// Method labels by procedure (or operation) number, from 0 (NULL).
constexpr std::string_view kV2[] = {
    "Null",   "GetAttr", "SetAttr", "Root", "Lookup",  "ReadLink", "Read",  "WrCache", "Write",
    "Create", "Remove",  "Rename",  "Link", "SymLink", "MkDir",    "RmDir", "ReadDir", "FsStat",
};

constexpr std::string_view kV3[] = {
    "Null",    "GetAttr",     "SetAttr", "Lookup", "Access",   "ReadLink", "Read",   "Write",
    "Create",  "MkDir",       "SymLink", "MkNod",  "Remove",   "RmDir",    "Rename", "Link",
    "ReadDir", "ReadDirPlus", "FsStat",  "FsInfo", "PathConf", "Commit",
};

// The client's own operation numbering, not the protocol's.
constexpr std::string_view kV4[] = {
    "Null",
    "Read",
    "Write",
    "Commit",
    "Open",
    "OpenConfirm",
    "OpenNoattr",
    "OpenDowngrade",
    "Close",
    "Setattr",
    "FsInfo",
    "Renew",
    "SetClientID",
    "SetClientIDConfirm",
    "Lock",
    "Lockt",
    "Locku",
    "Access",
    "Getattr",
    "Lookup",
    "LookupRoot",
    "Remove",
    "Rename",
    "Link",
    "Symlink",
    "Create",
    "Pathconf",
    "StatFs",
    "ReadLink",
    "ReadDir",
    "ServerCaps",
    "DelegReturn",
    "GetACL",
    "SetACL",
    "FsLocations",
    "ReleaseLockowner",
    "Secinfo",
    "FsidPresent",
    "ExchangeID",
    "CreateSession",
    "DestroySession",
    "Sequence",
    "GetLeaseTime",
    "ReclaimComplete",
    "LayoutGet",
    "GetDeviceInfo",
    "LayoutCommit",
    "LayoutReturn",
    "SecinfoNoName",
    "TestStateID",
    "FreeStateID",
    "GetDeviceList",
    "BindConnToSession",
    "DestroyClientID",
    "Seek",
    "Allocate",
    "DeAllocate",
    "LayoutStats",
    "Clone",
};

// sendProcedures indexes the counters by the names' positions without a bounds check, so each name
// table must match its counter array in length; a change to an array size breaks the build here
// instead of reading past the array at run time.
static_assert(std::size(kV2) == std::tuple_size_v<decltype(Stats::v2)>);
static_assert(std::size(kV3) == std::tuple_size_v<decltype(Stats::v3)>);
static_assert(std::size(kV4) == std::tuple_size_v<decltype(Stats::v4)>);

// The two label values, built in place rather than copied from a braced
// list: this runs for every request sample of every scrape.
std::vector<std::string> ProtoMethod(const char* proto, std::string_view method) {
  std::vector<std::string> v;
  v.reserve(2);
  v.emplace_back(proto);
  v.emplace_back(method);
  return v;
}

// Sends one counter per name, pairing names[k] with counters[k]; e.g. for v3, k = 6 gives proto
// "3", method "Read". The static_asserts above keep counters as long as names for the three
// tables.
void sendProcedures(const baseMetrics& m, SampleSink& ch, const char* proto,
                    std::span<const std::string_view> names, std::span<const uint64_t> counters) {
  for (size_t k = 0; k < names.size(); ++k) {
    m.collectCounter(ch, ProtoMethod(proto, names[k]), static_cast<double>(counters[k]));
  }
}

// Counts above 2^53 lose precision in the conversion to double.
double F(uint64_t v) { return static_cast<double>(v); }

// Only name, help, labels and emit are read when collectors are built; `type` is not.
struct Family {
  std::string_view type;  // the collector type this row stands for
  std::string_view name;  // after "node_nfs_"
  std::string_view help;
  std::vector<std::string> labels;
  NFSMetric::Emitter emit;
};

// The families in registration order. Two help texts say "NFSd" of the
// client; they are the published texts and stay as they are.
std::vector<Family> families() {
  // Each lambda must send as many label values as its row names labels; a mismatch makes that
  // sample fail to build, and Emit drops it.
  return {
      {"NFSNetworkPackets",
       "packets_total",
       "Total NFSd network packets (sent+received) by protocol type.",
       {"protocol"},
       [](const baseMetrics& m, const Stats& s, SampleSink& ch) {
         m.collectCounter(ch, {"udp"}, F(s.network.udp));
         m.collectCounter(ch, {"tcp"}, F(s.network.tcp));
       }},
      {"NFSNetworkConnections",
       "connections_total",
       "Total number of NFSd TCP connections.",
       {},
       [](const baseMetrics& m, const Stats& s, SampleSink& ch) {
         m.collectCounter(ch, {}, F(s.network.tcp_connections));
       }},
      {"NFSRPCOperations",
       "rpcs_total",
       "Total number of RPCs performed.",
       {},
       [](const baseMetrics& m, const Stats& s, SampleSink& ch) {
         m.collectCounter(ch, {}, F(s.rpc.calls));
       }},
      {"NFSRPCRetransmissions",
       "rpc_retransmissions_total",
       "Number of RPC transmissions performed.",
       {},
       [](const baseMetrics& m, const Stats& s, SampleSink& ch) {
         m.collectCounter(ch, {}, F(s.rpc.retransmissions));
       }},
      {"NFSRPCAuthRefreshes",
       "rpc_authentication_refreshes_total",
       "Number of RPC authentication refreshes performed.",
       {},
       [](const baseMetrics& m, const Stats& s, SampleSink& ch) {
         m.collectCounter(ch, {}, F(s.rpc.auth_refreshes));
       }},
      {"NFSProcedures",
       "requests_total",
       "Number of NFS procedures invoked.",
       {"proto", "method"},
       [](const baseMetrics& m, const Stats& s, SampleSink& ch) {
         // Index 0 (Null) is sent too; the versions go out as 2, 3, then 4, all in the one
         // requests_total family.
         sendProcedures(m, ch, "2", kV2, s.v2);
         sendProcedures(m, ch, "3", kV3, s.v3);
         sendProcedures(m, ch, "4", kV4, s.v4);
       }},
  };
}

}  // namespace

Result<const kstat::FS*> initNFSFS() { return nfsFS.Get(); }

bool nfsFSReady() { return nfsFS.ready(); }

// Builds a fresh family table per call and reads nothing, so construction cannot fail; each
// collector gets its own copy of the row's labels.
std::vector<std::shared_ptr<NFSMetric>> NewNFSMetrics() {
  std::vector<std::shared_ptr<NFSMetric>> out;
  for (const Family& f : families()) {
    out.push_back(NewPerMetric("nfs", f.name, f.help, f.labels, readNFSStats, f.emit));
  }
  return out;
}

void RegisterNFS(exporter::Registry& reg) {
  // Registration order follows the family table.
  for (auto& m : NewNFSMetrics()) reg.Register(std::move(m));
}

}  // namespace telvorn::metrics
