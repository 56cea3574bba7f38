#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "kstat/fs.h"

// /proc/cgroups: one summary per controller line, in file order.
namespace telvorn::kstat {

struct CgroupSummary {
  std::string SubsysName;
  int64_t Hierarchy = 0;
  int64_t Cgroups = 0;
  int64_t Enabled = 0;
};

// Lines starting with "#" are skipped; every other line needs four fields
// with three signed decimal numbers, or the whole text fails (kParse). A line
// of 65536 bytes or more fails too.
Result<std::vector<CgroupSummary>> ParseCgroupSummaries(std::string_view text);

// Reads at most the first 1 MiB of "cgroups" under the root.
Result<std::vector<CgroupSummary>> ReadCgroupSummaries(const FS& proc);

}  // namespace telvorn::kstat
