/*
 * Reads the NFS server statistics file into NFSdStats. Each line is split, its key is looked up in
 * kKeys, and its numbers are checked against that key's rule before being stored. A broken rule or
 * an unknown key fails the whole read, while a repeated key simply overwrites the earlier values.
 */
#include "kstat/nfsd.h"

#include <fmt/format.h>

#include <algorithm>
#include <string_view>

#include "kstat/rpc_lines.h"
#include "utils/quote.h"

namespace telvorn::kstat {

namespace {

enum class Key { kRC, kFH, kIO, kTH, kRA, kNet, kRPC, kProc2, kProc3, kProc4, kProc4Ops, kWdeleg };

// Searched linearly for each line; an unknown key is an error rather than being skipped.
constexpr std::pair<std::string_view, Key> kKeys[] = {
    {"rc", Key::kRC},
    {"fh", Key::kFH},
    {"io", Key::kIO},
    {"th", Key::kTH},
    {"ra", Key::kRA},
    {"net", Key::kNet},
    {"rpc", Key::kRPC},
    {"proc2", Key::kProc2},
    {"proc3", Key::kProc3},
    {"proc4", Key::kProc4},
    {"proc4ops", Key::kProc4Ops},
    {"wdeleg_getattr", Key::kWdeleg},
};

Status Exactly(const rpc::Line& l, size_t n) {
  if (l.count == n) return {};
  return rpc::BadLine(l.key, fmt::format("exactly {} numbers", n), l.count);
}

Status Apply(NFSdStats& s, std::string_view text, rpc::Line& l) {
  // Only the first two values of "th" are read; the kernel pads that line
  // with floating-point values of a histogram it no longer keeps.
  if (auto st = rpc::SplitLine(text, l, "th", 2); !st) return st;
  // A blank line, or one holding only a key, is rejected here, so every case below can read v[0].
  if (l.count == 0) {
    return Fail(fmt::format("line {} has fewer than two fields", Quote(text.substr(0, 64))),
                ErrorKind::kParse);
  }
  const auto* k = std::find_if(std::begin(kKeys), std::end(kKeys),
                               [&](const auto& e) { return e.first == l.key; });
  if (k == std::end(kKeys)) {
    return Fail(fmt::format("unknown line key {}", Quote(l.key)), ErrorKind::kParse);
  }
  const auto& v = l.head;
  switch (k->second) {
    case Key::kRC:
      if (auto st = Exactly(l, 3); !st) return st;
      s.reply_cache = {v[0], v[1], v[2]};
      return {};
    case Key::kFH:
      if (auto st = Exactly(l, 5); !st) return st;
      s.file_handles = {v[0], v[1], v[2], v[3], v[4]};
      return {};
    case Key::kIO:
      if (auto st = Exactly(l, 2); !st) return st;
      s.io = {v[0], v[1]};
      return {};
    case Key::kTH:
      if (l.count < 2) return rpc::BadLine(l.key, "at least 2 values", l.count);
      s.threads = {v[0], v[1]};
      return {};
    case Key::kRA:
      // Twelve numbers: the cache size, ten histogram buckets, then the not-found count.
      if (auto st = Exactly(l, 12); !st) return st;
      s.read_ahead.cache_size = v[0];
      std::copy_n(v.begin() + 1, 10, s.read_ahead.histogram.begin());
      s.read_ahead.not_found = v[11];
      return {};
    case Key::kNet:
      if (auto st = Exactly(l, 4); !st) return st;
      s.network = {v[0], v[1], v[2], v[3]};
      return {};
    case Key::kRPC:
      if (auto st = Exactly(l, 5); !st) return st;
      s.rpc = {v[0], v[1], v[2], v[3], v[4]};
      return {};
    case Key::kProc2:
      return rpc::TakeCounted(l, 18, s.v2);
    case Key::kProc3:
      return rpc::TakeCounted(l, 22, s.v3);
    case Key::kProc4:
      // Unlike the counted lines, proc4 must hold exactly its count of 2 and two counters. For
      // example, proc4 2 5 9 gives NULL 5 and COMPOUND 9.
      if (l.count != 3 || v[0] != 2)
        return rpc::BadLine(l.key, "a count of 2 and two counters", l.count);
      s.v4 = {v[1], v[2]};
      return {};
    case Key::kProc4Ops:
      // A count of at least 39 is required while 40 slots are kept. A 39-operation line therefore
      // leaves the last slot zero, and longer lines are cut at 40.
      return rpc::TakeCounted(l, 39, s.v4_ops);
    case Key::kWdeleg:
      // No count is checked here. The empty-line check above guarantees v[0] exists, and any
      // further numbers are ignored.
      s.wdeleg_getattr = v[0];
      return {};
  }
  return {};
}

}  // namespace

Result<NFSdStats> ReadNFSdStats(const FS& proc) {
  const std::string path = proc.Path("net/rpc/nfsd");
  NFSdStats s;
  rpc::Line line;
  auto on_line = [&](std::string_view text) { return Apply(s, text, line); };
  if (auto st = rpc::ReadStatsFile(path, on_line); !st) return std::unexpected(st.error());
  return s;
}

}  // namespace telvorn::kstat
