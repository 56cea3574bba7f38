#include "kstat/zoneinfo.h"

#include <array>

#include "kstat/text.h"

namespace telvorn::kstat {

namespace {

#define ZONE_FIELD(name, key) \
  ZoneinfoField { #name, key, &Zoneinfo::name }
constexpr std::array kFields = {
    ZONE_FIELD(NrFreePages, "nr_free_pages"),
    ZONE_FIELD(Min, "min"),
    ZONE_FIELD(Low, "low"),
    ZONE_FIELD(High, "high"),
    ZONE_FIELD(Scanned, "scanned"),
    ZONE_FIELD(Spanned, "spanned"),
    ZONE_FIELD(Present, "present"),
    ZONE_FIELD(Managed, "managed"),
    ZONE_FIELD(NrActiveAnon, "nr_active_anon"),
    ZONE_FIELD(NrInactiveAnon, "nr_inactive_anon"),
    ZONE_FIELD(NrIsolatedAnon, "nr_isolated_anon"),
    ZONE_FIELD(NrAnonPages, "nr_anon_pages"),
    ZONE_FIELD(NrAnonTransparentHugepages, "nr_anon_transparent_hugepages"),
    ZONE_FIELD(NrActiveFile, "nr_active_file"),
    ZONE_FIELD(NrInactiveFile, "nr_inactive_file"),
    ZONE_FIELD(NrIsolatedFile, "nr_isolated_file"),
    ZONE_FIELD(NrFilePages, "nr_file_pages"),
    ZONE_FIELD(NrSlabReclaimable, "nr_slab_reclaimable"),
    ZONE_FIELD(NrSlabUnreclaimable, "nr_slab_unreclaimable"),
    ZONE_FIELD(NrMlockStack, "nr_mlock_stack"),
    ZONE_FIELD(NrKernelStack, "nr_kernel_stack"),
    ZONE_FIELD(NrMapped, "nr_mapped"),
    ZONE_FIELD(NrDirty, "nr_dirty"),
    ZONE_FIELD(NrWriteback, "nr_writeback"),
    ZONE_FIELD(NrUnevictable, "nr_unevictable"),
    ZONE_FIELD(NrShmem, "nr_shmem"),
    ZONE_FIELD(NrDirtied, "nr_dirtied"),
    ZONE_FIELD(NrWritten, "nr_written"),
    ZONE_FIELD(NumaHit, "numa_hit"),
    ZONE_FIELD(NumaMiss, "numa_miss"),
    ZONE_FIELD(NumaForeign, "numa_foreign"),
    ZONE_FIELD(NumaInterleave, "numa_interleave"),
    ZONE_FIELD(NumaLocal, "numa_local"),
    ZONE_FIELD(NumaOther, "numa_other"),
};
#undef ZONE_FIELD

constexpr bool IsDigit(char c) { return c >= '0' && c <= '9'; }
constexpr bool IsWord(char c) {
  return IsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
// White space as the zone-header pattern knows it (no vertical tab).
constexpr bool IsPatternSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

// The leftmost "<digits>, zone<space><word>" in `line`, as the pattern
// (\d+), zone\s+(\w+) finds it. Any digit inside a failing run of digits
// fails the same way, so only the start of each run needs trying.
bool MatchZoneHeader(std::string_view line, std::string_view& node, std::string_view& zone) {
  constexpr std::string_view kMid = ", zone";
  // Most lines hold no comma at all; spare them the scan.
  if (line.find(kMid) == std::string_view::npos) return false;
  size_t i = 0;
  while (i < line.size()) {
    if (!IsDigit(line[i])) {
      ++i;
      continue;
    }
    const size_t start = i;
    while (i < line.size() && IsDigit(line[i])) ++i;
    if (line.substr(i).starts_with(kMid)) {
      size_t j = i + kMid.size();
      const size_t sp = j;
      while (j < line.size() && IsPatternSpace(line[j])) ++j;
      const size_t w = j;
      while (j < line.size() && IsWord(line[j])) ++j;
      if (j > w && w > sp) {
        node = line.substr(start, i - start);
        zone = line.substr(w, j - w);
        return true;
      }
    }
  }
  return false;
}

// "protection: (0, 2877, 15876)": the list, or nullopt when a piece is not a
// decimal integer.
std::optional<std::vector<int64_t>> ParseProtection(std::string_view line) {
  std::string_view part = line.substr(line.find(':') + 1);
  part = part.substr(0, part.find(':'));
  // The first "(" and the first ")" go, wherever they stand.
  std::string cleaned(part);
  if (const size_t p = cleaned.find('('); p != std::string::npos) cleaned.erase(p, 1);
  if (const size_t p = cleaned.find(')'); p != std::string::npos) cleaned.erase(p, 1);
  std::string_view rest = TrimSpace(cleaned);
  std::vector<int64_t> out;
  for (;;) {
    const size_t sep = rest.find(", ");
    const auto v = ParseSignedDecimal(rest.substr(0, sep));
    if (!v) return std::nullopt;
    out.push_back(*v);
    if (sep == std::string_view::npos) return out;
    rest.remove_prefix(sep + 2);
  }
}

// The fields grouped by key length: a line's key meets at most a handful of
// candidates, most of them told apart by their first byte.
constexpr size_t kMaxKey = 32;
const std::array<std::vector<const ZoneinfoField*>, kMaxKey>& FieldsByLength() {
  static const auto table = [] {
    std::array<std::vector<const ZoneinfoField*>, kMaxKey> t;
    for (const ZoneinfoField& f : kFields) t[f.key.size()].push_back(&f);
    return t;
  }();
  return table;
}

const ZoneinfoField* FindField(std::string_view key) {
  if (key.size() >= kMaxKey) return nullptr;
  for (const ZoneinfoField* f : FieldsByLength()[key.size()]) {
    if (f->key[0] == key[0] && f->key == key) return f;
  }
  return nullptr;
}

void ParseLine(std::string_view line, Zoneinfo& z) {
  std::string_view node, zone;
  if (MatchZoneHeader(line, node, zone)) {
    z.Node = node;
    z.Zone = zone;
    return;
  }
  std::string_view rest = line;
  while (!rest.empty() && IsSpace(rest.front())) rest.remove_prefix(1);
  // The prefix ends in a letter, so trimming the line's end cannot matter.
  if (rest.starts_with("per-node stats")) return;
  const std::string_view key = NextField(rest);
  const std::string_view value = NextField(rest);
  if (value.empty()) return;
  if (key == "protection:") {
    if (auto p = ParseProtection(line)) z.Protection = std::move(*p);
    return;
  }
  // The per-CPU sections' keys end in a colon; no field's key does.
  if (key.back() == ':') return;
  if (const ZoneinfoField* f = FindField(key)) {
    z.*f->member = ParseInt64Prefixed(value).value_or(0);
  }
}

}  // namespace

std::span<const ZoneinfoField> ZoneinfoFields() { return kFields; }

std::vector<Zoneinfo> ParseZoneinfo(std::string_view text) {
  // Blocks are cut where a newline is followed by "Node", which goes with
  // it: so a line after the first that starts with "Node" begins a new block
  // with the rest of that line. One pass over the lines does both.
  std::vector<Zoneinfo> out(1);
  bool first = true;
  ForEachLine(text, [&](std::string_view line) {
    if (!first && line.starts_with("Node")) {
      out.emplace_back();
      line.remove_prefix(4);
    }
    first = false;
    ParseLine(line, out.back());
  });
  return out;
}

Result<std::vector<Zoneinfo>> ReadZoneinfo(const FS& proc) {
  auto text = ReadFileView(proc.Path("zoneinfo"));
  if (!text) return std::unexpected(text.error());
  return ParseZoneinfo(*text);
}

}  // namespace telvorn::kstat
