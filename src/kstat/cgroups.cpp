/*
 * Reads the controller table from at most a 1 MiB prefix of the file and turns each line not
 * starting with "#" into a CgroupSummary; one bad line fails the whole result.
 */
#include "kstat/cgroups.h"

#include <fmt/format.h>

#include "kstat/text.h"
#include "utils/quote.h"

namespace telvorn::kstat {

namespace {

constexpr size_t kMaxRead = 1 << 20;
constexpr size_t kMaxLine = 65535;

}  // namespace

Result<std::vector<CgroupSummary>> ParseCgroupSummaries(std::string_view text) {
  std::vector<CgroupSummary> out;
  std::optional<Error> err;
  ForEachLine(text, [&](std::string_view line) {
    // The callback has no way to stop the walk, so after the first error every later line is
    // passed over and that first error is the one returned.
    if (err) return;
    if (line.size() > kMaxLine) {
      err = Error("cgroups: line too long", ErrorKind::kParse);
      return;
    }
    if (line.starts_with('#')) return;
    std::string_view f[4];
    if (SplitFields(line, f) < 4) {
      err =
          Error(fmt::format("cgroups: fewer than 4 fields in {}", Quote(line)), ErrorKind::kParse);
      return;
    }
    const auto hierarchy = ParseSignedDecimal(f[1]);
    const auto cgroups = ParseSignedDecimal(f[2]);
    const auto enabled = ParseSignedDecimal(f[3]);
    if (!hierarchy || !cgroups || !enabled) {
      err = Error(fmt::format("cgroups: invalid number in {}", Quote(line)), ErrorKind::kParse);
      return;
    }
    // The name is copied because `text` may be the calling thread's read buffer, which the next
    // read overwrites; "memory 0 120 1" gives {"memory", 0, 120, 1}.
    out.push_back({std::string(f[0]), *hierarchy, *cgroups, *enabled});
  });
  if (err) return std::unexpected(*err);
  return out;
}

Result<std::vector<CgroupSummary>> ReadCgroupSummaries(const FS& proc) {
  auto text = ReadFilePrefixView(proc.Path("cgroups"), kMaxRead);
  if (!text) return std::unexpected(text.error());
  return ParseCgroupSummaries(*text);
}

}  // namespace telvorn::kstat
