#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kstat/fs.h"

// /proc/zoneinfo: one record per zone block, in file order.
namespace telvorn::kstat {

// A field is missing (nullopt) when its key did not occur in the zone's
// block, which is not the same as 0.
struct Zoneinfo {
  std::string Node;
  std::string Zone;
  std::optional<int64_t> NrFreePages, Min, Low, High, Scanned, Spanned, Present, Managed,
      NrActiveAnon, NrInactiveAnon, NrIsolatedAnon, NrAnonPages, NrAnonTransparentHugepages,
      NrActiveFile, NrInactiveFile, NrIsolatedFile, NrFilePages, NrSlabReclaimable,
      NrSlabUnreclaimable, NrMlockStack, NrKernelStack, NrMapped, NrDirty, NrWriteback,
      NrUnevictable, NrShmem, NrDirtied, NrWritten, NumaHit, NumaMiss, NumaForeign, NumaInterleave,
      NumaLocal, NumaOther;
  std::vector<int64_t> Protection;
};

// One numeric field of the record: its name, the file's key, and the member.
struct ZoneinfoField {
  std::string_view name;
  std::string_view key;
  std::optional<int64_t> Zoneinfo::*member;
};

// The thirty-four numeric fields in record order.
std::span<const ZoneinfoField> ZoneinfoFields();

// Never fails: every block yields one record, an empty text one empty record.
std::vector<Zoneinfo> ParseZoneinfo(std::string_view text);

// Reads "zoneinfo" under the root whole; only the read can fail.
Result<std::vector<Zoneinfo>> ReadZoneinfo(const FS& proc);

}  // namespace telvorn::kstat
