/*
 * Builds the NFS server's fourteen per-metric collectors from a table of family rows, all reading
 * server statistics through one lazily opened /proc handle. Each row becomes a PerMetric whose
 * reader parses the statistics afresh on every scrape and whose lambda picks fields out of the
 * parsed NFSdStats. The request family differs from the rest: its method tables list (name, index)
 * pairs, so some counter positions are skipped, and a compile-time check keeps every index inside
 * its counter array. One more v4 sample, WdelegGetattr, comes from its own field rather than from
 * the operation array.
 */
#include "metrics/nfsd_linux.h"

#include <algorithm>
#include <array>
#include <span>
#include <string_view>

#include "kstat/lazy_fs.h"
#include "metrics/blocks.h"

namespace telvorn::metrics {

namespace {

using Stats = kstat::NFSdStats;

// Shared by all fourteen collectors through initNFSdFS.
kstat::LazyFS nfsdFS{kstat::LazyFS::Kind::kProc};

// An open failure becomes this collector's error, so PerMetric sends nothing from it on that
// scrape; a failure of ReadNFSdStats does the same.
Result<Stats> readNFSdStats() {
  auto fs = initNFSdFS();
  if (!fs) return std::unexpected(fs.error());
  return kstat::ReadNFSdStats(**fs);
}

// A request counter: its method label and where the kernel line keeps it.
struct Method {
  // The label value sent for the counter.
  std::string_view name;
  // Position in the counter array, not in the table; uint8_t holds it because the largest index
  // used is 39.
  uint8_t index;
};

// NFSv2 procedure k; 0 (NULL) is not sent.
constexpr Method kV2[] = {
    {"GetAttr", 1},  {"SetAttr", 2}, {"Root", 3},   {"Lookup", 4},   {"ReadLink", 5}, {"Read", 6},
    {"WrCache", 7},  {"Write", 8},   {"Create", 9}, {"Remove", 10},  {"Rename", 11},  {"Link", 12},
    {"SymLink", 13}, {"MkDir", 14},  {"RmDir", 15}, {"ReadDir", 16}, {"FsStat", 17},
};

// NFSv3 procedure k; 0 (NULL) is not sent.
constexpr Method kV3[] = {
    {"GetAttr", 1},  {"SetAttr", 2},      {"Lookup", 3},  {"Access", 4},  {"ReadLink", 5},
    {"Read", 6},     {"Write", 7},        {"Create", 8},  {"MkDir", 9},   {"SymLink", 10},
    {"MkNod", 11},   {"Remove", 12},      {"RmDir", 13},  {"Rename", 14}, {"Link", 15},
    {"ReadDir", 16}, {"ReadDirPlus", 17}, {"FsStat", 18}, {"FsInfo", 19}, {"PathConf", 20},
    {"Commit", 21},
};

// NFSv4 operation k; 0 to 2 and 23, 24 (PUTPUBFH, PUTROOTFH) are not sent.
constexpr Method kV4[] = {
    {"Access", 3},     {"Close", 4},        {"Commit", 5},        {"Create", 6},
    {"DelegPurge", 7}, {"DelegReturn", 8},  {"GetAttr", 9},       {"GetFH", 10},
    {"Link", 11},      {"Lock", 12},        {"Lockt", 13},        {"Locku", 14},
    {"Lookup", 15},    {"LookupRoot", 16},  {"Nverify", 17},      {"Open", 18},
    {"OpenAttr", 19},  {"OpenConfirm", 20}, {"OpenDgrd", 21},     {"PutFH", 22},
    {"Read", 25},      {"ReadDir", 26},     {"ReadLink", 27},     {"Remove", 28},
    {"Rename", 29},    {"Renew", 30},       {"RestoreFH", 31},    {"SaveFH", 32},
    {"SecInfo", 33},   {"SetAttr", 34},     {"SetClientID", 35},  {"SetClientIDConfirm", 36},
    {"Verify", 37},    {"Write", 38},       {"RelLockOwner", 39},
};

// True when every index is below N, the counter array's length; e.g. with N = 40, RelLockOwner at
// 39 passes, while an index of 40 would fail the build.
template <size_t N>
constexpr bool Within(std::span<const Method> methods) {
  return std::ranges::all_of(methods, [](const Method& m) { return m.index < N; });
}
// These hold sendRequests' unchecked counters[method.index] inside the arrays of the asserted
// sizes.
static_assert(Within<std::tuple_size_v<decltype(Stats::v2)>>(kV2));
static_assert(Within<std::tuple_size_v<decltype(Stats::v3)>>(kV3));
static_assert(Within<std::tuple_size_v<decltype(Stats::v4_ops)>>(kV4));

// The two label values, built in place rather than copied from a braced
// list: this runs for every request sample of every scrape.
std::vector<std::string> ProtoMethod(const char* proto, std::string_view method) {
  // Reserving two slots lets both emplace_back calls run without a reallocation.
  std::vector<std::string> v;
  v.reserve(2);
  v.emplace_back(proto);
  v.emplace_back(method);
  return v;
}

// Sends in table order, not counter order, with the table name as the method label; e.g. v4 index
// 18 goes out as proto "4", method "Open". Skipped positions send no sample at all, not a zero.
void sendRequests(const baseMetrics& m, SampleSink& ch, const char* proto,
                  std::span<const Method> methods, std::span<const uint64_t> counters) {
  for (const Method& method : methods) {
    m.collectCounter(ch, ProtoMethod(proto, method.name),
                     static_cast<double>(counters[method.index]));
  }
}

// The three wrappers fix the proto label value for each version; v4 reads the operation array.
void updateNFSdRequestsv2Stats(const baseMetrics& m, SampleSink& ch, std::span<const uint64_t> v2) {
  sendRequests(m, ch, "2", kV2, v2);
}

void updateNFSdRequestsv3Stats(const baseMetrics& m, SampleSink& ch, std::span<const uint64_t> v3) {
  sendRequests(m, ch, "3", kV3, v3);
}

void updateNFSdRequestsv4Stats(const baseMetrics& m, SampleSink& ch,
                               std::span<const uint64_t> v4_ops) {
  sendRequests(m, ch, "4", kV4, v4_ops);
}

// Counts above 2^53 lose precision in the conversion to double.
double F(uint64_t v) { return static_cast<double>(v); }

// Only name, help, labels and emit are read when collectors are built; `type` is not.
struct Family {
  std::string_view type;  // the collector type this row stands for
  std::string_view name;  // after "node_nfsd_"
  std::string_view help;
  std::vector<std::string> labels;
  NFSdMetric::Emitter emit;
};

// The families in registration order.
std::vector<Family> families() {
  // Each lambda must send as many label values as its row names labels; a mismatch makes that
  // sample fail to build, and Emit drops it.
  return {
      {"NFSdReplyCacheHits",
       "reply_cache_hits_total",
       "Total number of NFSd Reply Cache hits (client lost server response).",
       {},
       [](const baseMetrics& m, const Stats& s, SampleSink& ch) {
         m.collectCounter(ch, {}, F(s.reply_cache.hits));
       }},
      {"NFSdReplyCacheMisses",
       "reply_cache_misses_total",
       "Total number of NFSd Reply Cache an operation that requires caching (idempotent).",
       {},
       [](const baseMetrics& m, const Stats& s, SampleSink& ch) {
         m.collectCounter(ch, {}, F(s.reply_cache.misses));
       }},
      {"NFSdReplyCacheNoCache",
       "reply_cache_nocache_total",
       "Total number of NFSd Reply Cache non-idempotent operations (rename/delete/…).",
       {},
       [](const baseMetrics& m, const Stats& s, SampleSink& ch) {
         m.collectCounter(ch, {}, F(s.reply_cache.nocache));
       }},
      {"NFSdFileHandlesStale",
       "file_handles_stale_total",
       "Total number of NFSd stale file handles",
       {},
       [](const baseMetrics& m, const Stats& s, SampleSink& ch) {
         m.collectCounter(ch, {}, F(s.file_handles.stale));
       }},
      {"NFSdDiskBytesRead",
       "disk_bytes_read_total",
       "Total NFSd bytes read.",
       {},
       [](const baseMetrics& m, const Stats& s, SampleSink& ch) {
         m.collectCounter(ch, {}, F(s.io.read));
       }},
      {"NFSdDiskBytesWritten",
       "disk_bytes_written_total",
       "Total NFSd bytes written.",
       {},
       [](const baseMetrics& m, const Stats& s, SampleSink& ch) {
         m.collectCounter(ch, {}, F(s.io.write));
       }},
      {"NFSdServerThreads",
       "server_threads",
       "Total number of NFSd kernel threads that are running.",
       {},
       [](const baseMetrics& m, const Stats& s, SampleSink& ch) {
         // One of the two families here sent as a gauge through collect, with the read-ahead cache
         // size; every other family is a counter.
         m.collect(ch, {}, F(s.threads.threads));
       }},
      {"NFSdReadAheadCacheSize",
       "read_ahead_cache_size_blocks",
       "How large the read ahead cache is in blocks.",
       {},
       [](const baseMetrics& m, const Stats& s, SampleSink& ch) {
         m.collect(ch, {}, F(s.read_ahead.cache_size));
       }},
      {"NFSdReadAheadCacheNotFound",
       "read_ahead_cache_not_found_total",
       "Total number of NFSd read ahead cache not found.",
       {},
       [](const baseMetrics& m, const Stats& s, SampleSink& ch) {
         m.collectCounter(ch, {}, F(s.read_ahead.not_found));
       }},
      {"NFSdNetworkPackets",
       "packets_total",
       "Total NFSd network packets (sent+received) by protocol type.",
       {"proto"},
       [](const baseMetrics& m, const Stats& s, SampleSink& ch) {
         // The label name here is "proto", whereas the client's packets family uses "protocol".
         m.collectCounter(ch, {"udp"}, F(s.network.udp));
         m.collectCounter(ch, {"tcp"}, F(s.network.tcp));
       }},
      {"NFSdNetworkConnections",
       "connections_total",
       "Total number of NFSd TCP connections.",
       {},
       [](const baseMetrics& m, const Stats& s, SampleSink& ch) {
         m.collectCounter(ch, {}, F(s.network.tcp_connections));
       }},
      {"NFSdRPCErrors",
       "rpc_errors_total",
       "Total number of NFSd RPC errors by error type.",
       {"error"},
       [](const baseMetrics& m, const Stats& s, SampleSink& ch) {
         // One sample per error type, each labeled by its own value in the single "error" label.
         m.collectCounter(ch, {"fmt"}, F(s.rpc.bad_format));
         m.collectCounter(ch, {"auth"}, F(s.rpc.bad_auth));
         m.collectCounter(ch, {"cInt"}, F(s.rpc.bad_client));
       }},
      {"NFSdServerRPCs",
       "server_rpcs_total",
       "Total number of NFSd RPCs.",
       {},
       [](const baseMetrics& m, const Stats& s, SampleSink& ch) {
         m.collectCounter(ch, {}, F(s.rpc.calls));
       }},
      {"NFSdRequests",
       "requests_total",
       "Total number NFSd Requests by method and protocol.",
       {"proto", "method"},
       [](const baseMetrics& m, const Stats& s, SampleSink& ch) {
         updateNFSdRequestsv2Stats(m, ch, s.v2);
         updateNFSdRequestsv3Stats(m, ch, s.v3);
         updateNFSdRequestsv4Stats(m, ch, s.v4_ops);
         // Sent after the v4 operations into the same family, with both label values given inline,
         // since no method table entry covers it.
         m.collectCounter(ch, {"4", "WdelegGetattr"}, F(s.wdeleg_getattr));
       }},
  };
}

}  // namespace

Result<const kstat::FS*> initNFSdFS() { return nfsdFS.Get(); }

bool nfsdFSReady() { return nfsdFS.ready(); }

// Builds a fresh family table per call and reads nothing, so construction cannot fail.
std::vector<std::shared_ptr<NFSdMetric>> NewNFSdMetrics() {
  std::vector<std::shared_ptr<NFSdMetric>> out;
  for (const Family& f : families()) {
    out.push_back(NewPerMetric("nfsd", f.name, f.help, f.labels, readNFSdStats, f.emit));
  }
  return out;
}

void RegisterNFSd(exporter::Registry& reg) {
  // Registration order follows the family table.
  for (auto& m : NewNFSdMetrics()) reg.Register(std::move(m));
}

}  // namespace telvorn::metrics
