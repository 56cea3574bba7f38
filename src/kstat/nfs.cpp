/*
 * Reads the NFS client statistics file line by line into NFSStats, with Apply checking each line
 * against the rule of its key.
 */
#include "kstat/nfs.h"

#include <fmt/format.h>

#include <algorithm>
#include <string_view>

#include "kstat/rpc_lines.h"
#include "utils/quote.h"

namespace telvorn::kstat {

namespace {

// The same Line is reused for every line of the file; SplitLine resets its key and count, so
// nothing is allocated per line.
Status Apply(NFSStats& s, std::string_view text, rpc::Line& l) {
  if (auto st = rpc::SplitLine(text, l); !st) return st;
  if (l.count == 0) {
    return Fail(fmt::format("line {} has fewer than two fields", Quote(text.substr(0, 64))),
                ErrorKind::kParse);
  }
  const auto& v = l.head;
  if (l.key == "net") {
    if (l.count != 4) return rpc::BadLine(l.key, "exactly 4 numbers", l.count);
    s.network = {v[0], v[1], v[2], v[3]};
  } else if (l.key == "rpc") {
    if (l.count != 3) return rpc::BadLine(l.key, "exactly 3 numbers", l.count);
    s.rpc = {v[0], v[1], v[2]};
  } else if (l.key == "proc2") {
    return rpc::TakeCounted(l, 18, s.v2);
  } else if (l.key == "proc3") {
    return rpc::TakeCounted(l, 22, s.v3);
  } else if (l.key == "proc4") {
    // With a minimum of 0, any proc4 count is accepted as long as it matches the numbers that
    // follow. Counters past the 59th are dropped, and missing ones stay zero.
    return rpc::TakeCounted(l, 0, s.v4);
  } else {
    return Fail(fmt::format("unknown line key {}", Quote(l.key)), ErrorKind::kParse);
  }
  return {};
}

}  // namespace

Result<NFSStats> ReadNFSStats(const FS& proc) {
  const std::string path = proc.Path("net/rpc/nfs");
  NFSStats s;
  rpc::Line line;
  auto on_line = [&](std::string_view text) { return Apply(s, text, line); };
  if (auto st = rpc::ReadStatsFile(path, on_line); !st) return std::unexpected(st.error());
  return s;
}

}  // namespace telvorn::kstat
