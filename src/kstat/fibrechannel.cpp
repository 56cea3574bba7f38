/*
 * Builds one FibreChannelHost per entry of class/fc_host. The fixed attribute files are read
 * through a table of member pointers; then each regular file in the host's statistics directory is
 * matched against a second table and parsed into its counter. One path string is reused
 * throughout, and each reader appends to it and cuts it back to a saved length. An absent
 * attribute or counter leaves its optional empty, and any other failure ends the whole read.
 */
#include "kstat/fibrechannel.h"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <string_view>

#include "utils/parse.h"
#include "utils/quote.h"

namespace telvorn::kstat {

namespace {

struct Attribute {
  std::string_view file;
  std::optional<std::string> FibreChannelHost::*field;
  bool cut_prefix;  // the names and port_id come as "0x..."
};

// In the order the files are read.
constexpr Attribute kAttributes[] = {
    {"speed", &FibreChannelHost::speed, false},
    {"port_state", &FibreChannelHost::port_state, false},
    {"port_type", &FibreChannelHost::port_type, false},
    {"node_name", &FibreChannelHost::node_name, true},
    {"port_id", &FibreChannelHost::port_id, true},
    {"port_name", &FibreChannelHost::port_name, true},
    {"fabric_name", &FibreChannelHost::fabric_name, true},
    {"dev_loss_tmo", &FibreChannelHost::dev_loss_tmo, false},
    {"symbolic_name", &FibreChannelHost::symbolic_name, false},
    {"supported_classes", &FibreChannelHost::supported_classes, false},
    {"supported_speeds", &FibreChannelHost::supported_speeds, false},
};

struct CounterFile {
  std::string_view file;
  std::optional<uint64_t> FibreChannelCounters::*field;
};

constexpr CounterFile kCounterFiles[] = {
    {"dumped_frames", &FibreChannelCounters::dumped_frames},
    {"error_frames", &FibreChannelCounters::error_frames},
    {"invalid_crc_count", &FibreChannelCounters::invalid_crc_count},
    {"rx_frames", &FibreChannelCounters::rx_frames},
    {"rx_words", &FibreChannelCounters::rx_words},
    {"tx_frames", &FibreChannelCounters::tx_frames},
    {"tx_words", &FibreChannelCounters::tx_words},
    {"seconds_since_last_reset", &FibreChannelCounters::seconds_since_last_reset},
    {"invalid_tx_word_count", &FibreChannelCounters::invalid_tx_word_count},
    {"link_failure_count", &FibreChannelCounters::link_failure_count},
    {"loss_of_sync_count", &FibreChannelCounters::loss_of_sync_count},
    {"loss_of_signal_count", &FibreChannelCounters::loss_of_signal_count},
    {"nos_count", &FibreChannelCounters::nos_count},
    {"fcp_packet_aborts", &FibreChannelCounters::fcp_packet_aborts},
};

// ENOTDIR counts as absent too: a path component that is not a directory means the file is not
// there.
bool Missing(int err) { return err == ENOENT || err == ENOTDIR; }

// The regular files of `dir` (symbolic links and the like are not
// statistics), in byte order.
Result<std::vector<std::string>> ListRegularFiles(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return std::unexpected(ErrnoError(errno, "open", dir));
  std::vector<std::string> names;
  // readdir reports an error only through errno while returning null, and fstatat may set errno
  // when it fails, so errno is cleared before every readdir call.
  errno = 0;
  while (const dirent* e = ::readdir(d)) {
    unsigned char type = e->d_type;
    // Where d_type is not filled in, fstatat without following links decides, and an entry it
    // cannot stat is left out.
    if (type == DT_UNKNOWN) {
      struct stat st {};
      if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) {
        type = DT_REG;
      }
    }
    if (type == DT_REG) names.emplace_back(e->d_name);
    errno = 0;
  }
  const int err = errno;
  ::closedir(d);
  if (err != 0) return std::unexpected(ErrnoError(err, "readdirent", dir));
  std::sort(names.begin(), names.end());
  return names;
}

Status ReadAttributes(std::string& path, FibreChannelHost& h) {
  const size_t keep = path.size();
  std::string text;
  for (const Attribute& a : kAttributes) {
    path.resize(keep);
    path += a.file;
    const int err = ReadSysAttr(path, text);
    if (Missing(err)) continue;
    if (err != 0) return std::unexpected(ErrnoError(err, "read", path));
    // Drops the first two characters of any value longer than two, whatever they are:
    // "0x21000024ff" becomes "21000024ff", while "0x" is kept.
    if (a.cut_prefix && text.size() > 2) text.erase(0, 2);
    h.*a.field = std::move(text);
    text = std::string();
  }
  // Leaves path at the host directory, where ReadStatistics appends "statistics/".
  path.resize(keep);
  return {};
}

Status ReadStatistics(std::string& path, FibreChannelCounters& c) {
  // A missing statistics directory fails the host, unlike a missing attribute; path is left inside
  // statistics/ and the caller rebuilds it for the next host.
  path += "statistics/";
  const size_t keep = path.size();
  auto files = ListRegularFiles(path);
  if (!files) return std::unexpected(files.error());
  std::string text;
  for (const std::string& f : *files) {
    if (f == "reset_statistics") continue;
    path.resize(keep);
    path += f;
    // The read comes before the table lookup, so a read error other than absence or EOPNOTSUPP
    // fails the host even for a file not in kCounterFiles.
    const int err = ReadSysAttr(path, text);
    // Drivers answer EOPNOTSUPP for counters their hardware does not keep.
    if (Missing(err) || err == EOPNOTSUPP) continue;
    if (err != 0) return std::unexpected(ErrnoError(err, "read", path));
    const auto* counter = std::find_if(std::begin(kCounterFiles), std::end(kCounterFiles),
                                       [&](const CounterFile& cf) { return cf.file == f; });
    if (counter == std::end(kCounterFiles)) continue;
    auto v = ParseUint64Prefixed(text);
    if (!v) {
      return Fail(fmt::format("parse {}: invalid counter {}", path, Quote(text)),
                  ErrorKind::kParse);
    }
    c.*counter->field = *v;
  }
  return {};
}

}  // namespace

Result<std::vector<FibreChannelHost>> ReadFibreChannelClass(const FS& sys) {
  const std::string root = sys.Path("class/fc_host");
  auto hosts = ListDir(root);
  if (!hosts) return std::unexpected(hosts.error());
  std::vector<FibreChannelHost> out;
  out.reserve(hosts->size());
  std::string path;
  for (std::string& name : *hosts) {
    FibreChannelHost& h = out.emplace_back();
    // Built afresh from the root for each host.
    path.assign(root).append("/").append(name).append("/");
    h.name = std::move(name);
    // The first host that fails discards every host read so far.
    if (auto st = ReadAttributes(path, h); !st) return std::unexpected(st.error());
    if (auto st = ReadStatistics(path, h.counters); !st) return std::unexpected(st.error());
  }
  return out;
}

}  // namespace telvorn::kstat
