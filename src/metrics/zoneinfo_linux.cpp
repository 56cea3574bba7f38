/*
 * Reports memory statistics for each NUMA node and zone from procfs zoneinfo. Construction opens
 * the proc root, fills the gauge and counter descriptor tables keyed by record field name from the
 * two row tables, and resolves every record field to its descriptor once, by position in
 * fieldDescs_, so a scrape walks fields by index without map lookups. Collect rereads the zones on
 * every call and sends each field that has both a value and a descriptor, labelled node and zone.
 * Each zone's protection array goes through collectProtection, which creates a protection_<i>
 * gauge the first time position i appears and caches it under mu_ for later scrapes and GaugeDesc.
 */
#include "metrics/zoneinfo_linux.h"

#include <fmt/format.h>

#include "kstat/zoneinfo.h"
#include "metrics/blocks.h"

namespace telvorn::metrics {

namespace {

// Every family name begins with this subsystem.
constexpr std::string_view kSubsystem = "zoneinfo";

// `field` must equal a kstat record field name for Collect to send that family; `name` and `help`
// form the descriptor.
struct FamilyRow {
  std::string_view field;  // the record field, the key of the descriptor tables
  std::string_view name;
  std::string_view help;
};

// Rows become gauges; a row whose field matches no record field still gets a descriptor but is
// never sent by Collect.
constexpr FamilyRow kGauges[] = {
    {"NrFreePages", "nr_free_pages", "Total number of free pages in the zone"},
    {"Min", "min_pages", "Zone watermark pages_min"},
    {"Low", "low_pages", "Zone watermark pages_low"},
    {"High", "high_pages", "Zone watermark pages_high"},
    {"Scanned", "scanned_pages", "Pages scanned since last reclaim"},
    {"Spanned", "spanned_pages", "Total pages spanned by the zone, including holes"},
    {"Present", "present_pages", "Physical pages existing within the zone"},
    {"Managed", "managed_pages", "Present pages managed by the buddy system"},
    {"NrActiveAnon", "nr_active_anon_pages", "Number of anonymous pages recently more used"},
    {"NrInactiveAnon", "nr_inactive_anon_pages", "Number of anonymous pages recently less used"},
    {"NrIsolatedAnon", "nr_isolated_anon_pages", "Temporary isolated pages from anon lru"},
    {"NrAnonPages", "nr_anon_pages", "Number of anonymous pages currently used by the system"},
    {"NrAnonTransparentHugepages", "nr_anon_transparent_hugepages",
     "Number of anonymous transparent huge pages currently used by the system"},
    {"NrActiveFile", "nr_active_file_pages", "Number of active pages with file-backing"},
    {"NrInactiveFile", "nr_inactive_file_pages", "Number of inactive pages with file-backing"},
    {"NrIsolatedFile", "nr_isolated_file_pages", "Temporary isolated pages from file lru"},
    {"NrFilePages", "nr_file_pages", "Number of file pages"},
    {"NrSlabReclaimable", "nr_slab_reclaimable_pages", "Number of reclaimable slab pages"},
    {"NrSlabUnreclaimable", "nr_slab_unreclaimable_pages", "Number of unreclaimable slab pages"},
    {"NrMlockStack", "nr_mlock_stack_pages", "mlock()ed pages found and moved off LRU"},
    {"NrKernelStack", "nr_kernel_stacks", "Number of kernel stacks"},
    {"NrMapped", "nr_mapped_pages", "Number of mapped pages"},
    {"NrDirty", "nr_dirty_pages", "Number of dirty pages"},
    {"NrWriteback", "nr_writeback_pages", "Number of writeback pages"},
    {"NrUnevictable", "nr_unevictable_pages", "Number of unevictable pages"},
    {"NrShmem", "nr_shmem_pages", "Number of shmem pages (included tmpfs/GEM pages)"},
};

// Counter rows; a field listed in both tables is reported as a gauge, because the gauge table is
// searched first.
constexpr FamilyRow kCounters[] = {
    {"NrDirtied", "nr_dirtied_total", "Page dirtyings since bootup"},
    {"NrWritten", "nr_written_total", "Page writings since bootup"},
    {"NumaHit", "numa_hit_total", "Allocated in intended node"},
    {"NumaMiss", "numa_miss_total", "Allocated in non intended node"},
    {"NumaForeign", "numa_foreign_total", "Was intended here, hit elsewhere"},
    {"NumaInterleave", "numa_interleave_total", "Interleaver preferred this zone"},
    {"NumaLocal", "numa_local_total", "Allocation from local node"},
    {"NumaOther", "numa_other_total", "Allocation from other node"},
};

// All families, protection ones included, carry the two labels node and zone in that order.
expo::DescPtr zoneDesc(std::string_view name, std::string help) {
  return NodeDesc(kSubsystem, name, std::move(help), {"node", "zone"});
}

}  // namespace

Result<std::shared_ptr<ZoneinfoCollector>> ZoneinfoCollector::NewZoneinfoCollector(
    std::shared_ptr<logger::StructuredLogger> log) {
  auto fs = kstat::FS::OpenProc(kstat::ProcRoot());
  if (!fs) {
    return std::unexpected(
        Error::Wrap("failed to open procfs: " + fs.error().message(), fs.error()));
  }
  // Built with new because the constructor is private, which std::make_shared cannot call.
  std::shared_ptr<ZoneinfoCollector> c(new ZoneinfoCollector(std::move(*fs)));
  c->logger_ = log ? std::move(log) : logger::DefaultStructuredLogger();
  // Both tables must be filled before the resolving loop below reads them.
  c->createGaugeMetricDescriptions();
  c->createCounterMetricDescriptions();
  // Gauge table first, then counter table; a field in neither is skipped.
  // Only protection descriptors join the gauge table later, and those keys
  // are no field names, so resolving once here is final.
  for (const kstat::ZoneinfoField& f : kstat::ZoneinfoFields()) {
    // A slot is appended even when neither table has the field, so index i of fieldDescs_ always
    // matches fields[i]; that slot keeps a null descriptor.
    typedDesc& d = c->fieldDescs_.emplace_back();
    if (auto g = c->gaugeMetricDescs_.find(f.name); g != c->gaugeMetricDescs_.end()) {
      d = {g->second, ValueType::kGauge};
    } else if (auto k = c->counterMetricDescs_.find(f.name); k != c->counterMetricDescs_.end()) {
      d = {k->second, ValueType::kCounter};
    }
  }
  return c;
}

void ZoneinfoCollector::createGaugeMetricDescriptions() {
  for (const FamilyRow& r : kGauges) {
    // emplace keeps the first row when two rows share a field key.
    gaugeMetricDescs_.emplace(r.field, zoneDesc(r.name, std::string(r.help)));
  }
}

void ZoneinfoCollector::createCounterMetricDescriptions() {
  for (const FamilyRow& r : kCounters) {
    counterMetricDescs_.emplace(r.field, zoneDesc(r.name, std::string(r.help)));
  }
}

expo::DescPtr ZoneinfoCollector::GaugeDesc(std::string_view key) const {
  // Locked because collectProtection may add entries to this map during a concurrent scrape; the
  // returned shared pointer stays valid after the lock is released.
  std::scoped_lock lock(mu_);
  auto it = gaugeMetricDescs_.find(key);
  return it == gaugeMetricDescs_.end() ? nullptr : it->second;
}

Status ZoneinfoCollector::Collect(SampleSink& ch) {
  // The file is read afresh on each call through the FS opened at construction.
  auto zones = kstat::ReadZoneinfo(fs_);
  if (!zones) {
    return std::unexpected(
        Error::Wrap("couldn't get zoneinfo: " + zones.error().message(), zones.error()));
  }
  const auto fields = kstat::ZoneinfoFields();
  for (const kstat::Zoneinfo& z : *zones) {
    for (size_t i = 0; i < fields.size(); ++i) {
      // Pointer to member: each field descriptor names the optional member of the record that
      // holds its value.
      const std::optional<int64_t>& v = z.*fields[i].member;
      // Skips fields the zone did not report and fields with no descriptor.
      if (v && fieldDescs_[i].desc) {
        fieldDescs_[i].send(ch, static_cast<double>(*v), {z.Node, z.Zone});
      }
    }
    // Zones with an empty protection array send no protection samples.
    if (!z.Protection.empty()) collectProtection(ch, z.Protection, z.Node, z.Zone);
  }
  return {};
}

void ZoneinfoCollector::collectProtection(SampleSink& ch, const std::vector<int64_t>& protection,
                                          const std::string& node, const std::string& zone) {
  // Look up (and make, the first time) every position's descriptor under one
  // hold of the lock, then send without it. Entries are never removed, so the
  // pointers stay valid.
  const expo::Desc* descs[kMaxProtectionOnStack];
  // Heap storage is used only when there are more than kMaxProtectionOnStack positions.
  std::vector<const expo::Desc*> more;
  const expo::Desc** out = descs;
  if (protection.size() > kMaxProtectionOnStack) {
    more.resize(protection.size());
    out = more.data();
  }
  {
    std::scoped_lock lock(mu_);
    for (size_t i = 0; i < protection.size(); ++i) {
      // protectionDescs_ grows only in position order 0, 1, 2, and so on, so when i reaches its
      // size, i equals the size and the new entry goes in at index i.
      if (i < protectionDescs_.size()) {
        out[i] = protectionDescs_[i];
        continue;
      }
      // "protection_" plus the 20 digits of the largest 64-bit index is 31 characters, so the
      // 32-byte buffer holds any key, and format_to_n never writes past it.
      char key[32];
      const auto end = fmt::format_to_n(key, sizeof key, "protection_{}", i).out;
      const std::string_view k(key, static_cast<size_t>(end - key));
      // An entry already under this key is reused rather than replaced.
      auto it = gaugeMetricDescs_.find(k);
      if (it == gaugeMetricDescs_.end()) {
        // For example, i = 3 gives key "protection_3" with help "Protection array 3 field".
        it = gaugeMetricDescs_
                 .emplace(std::string(k), zoneDesc(k, fmt::format("Protection array {} field", i)))
                 .first;
      }
      // Raw pointers are enough because the map's shared pointers keep each descriptor alive and
      // no entries are removed.
      protectionDescs_.push_back(it->second.get());
      out[i] = it->second.get();
    }
  }
  // Sent after the lock is released; a sample that NewConstMetric fails to build is dropped
  // without an error.
  for (size_t i = 0; i < protection.size(); ++i) {
    auto s = expo::NewConstMetric(*out[i], ValueType::kGauge, static_cast<double>(protection[i]),
                                  {node, zone});
    if (s) ch.Send(std::move(*s));
  }
}

void RegisterZoneinfo(exporter::Registry& reg) {
  // Registered with the default logger; construction fails only if procfs cannot be opened.
  RegisterWrapped<ZoneinfoCollector>(reg, [] { return ZoneinfoCollector::NewZoneinfoCollector(); });
}

}  // namespace telvorn::metrics
