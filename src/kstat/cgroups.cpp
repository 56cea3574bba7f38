#include "kstat/cgroups.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <fmt/format.h>

#include "kstat/text.h"
#include "utils/quote.h"

namespace telvorn::kstat {

namespace {

constexpr size_t kMaxRead = 1 << 20;
constexpr size_t kMaxLine = 65535;

// The first `limit` bytes of the file (fewer at its end). The buffer grows
// as the file does, so a small file costs a small buffer.
Status ReadPrefix(const std::string& path, size_t limit, std::string& buf) {
  buf.clear();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(ErrnoError(errno, "open", path));
  size_t chunk = 4096;
  while (buf.size() < limit) {
    const size_t old = buf.size();
    const size_t want = std::min(chunk, limit - old);
    buf.resize(old + want);
    const ssize_t n = ::read(fd, buf.data() + old, want);
    const int err = errno;
    buf.resize(old + static_cast<size_t>(std::max<ssize_t>(n, 0)));
    if (n < 0 && err == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      buf.clear();
      return std::unexpected(ErrnoError(err, "read", path));
    }
    if (n == 0) break;
    chunk = std::min(chunk * 2, limit);
  }
  ::close(fd);
  return {};
}

}  // namespace

Result<std::vector<CgroupSummary>> ParseCgroupSummaries(std::string_view text) {
  std::vector<CgroupSummary> out;
  std::optional<Error> err;
  ForEachLine(text, [&](std::string_view line) {
    if (err) return;
    if (line.size() > kMaxLine) {
      err = Error("cgroups: line too long", ErrorKind::kParse);
      return;
    }
    if (line.starts_with('#')) return;
    std::string_view f[4];
    if (SplitFields(line, f) < 4) {
      err = Error(fmt::format("cgroups: fewer than 4 fields in {}", Quote(line)), ErrorKind::kParse);
      return;
    }
    const auto hierarchy = ParseSignedDecimal(f[1]);
    const auto cgroups = ParseSignedDecimal(f[2]);
    const auto enabled = ParseSignedDecimal(f[3]);
    if (!hierarchy || !cgroups || !enabled) {
      err = Error(fmt::format("cgroups: invalid number in {}", Quote(line)), ErrorKind::kParse);
      return;
    }
    out.push_back({std::string(f[0]), *hierarchy, *cgroups, *enabled});
  });
  if (err) return std::unexpected(*err);
  return out;
}

Result<std::vector<CgroupSummary>> ReadCgroupSummaries(const FS& proc) {
  // Per thread, so that a scrape reuses its buffer.
  thread_local std::string buf;
  if (auto st = ReadPrefix(proc.Path("cgroups"), kMaxRead, buf); !st) {
    return std::unexpected(st.error());
  }
  return ParseCgroupSummaries(buf);
}

}  // namespace telvorn::kstat
