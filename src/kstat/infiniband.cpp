/*
 * Reads every InfiniBand device under class/infiniband: its firmware, board and HCA-type
 * attributes, then for each numbered port its state, physical state, rate and counter files. A
 * Walker holds the current path and two reusable read buffers. Each directory is opened relative
 * to its parent's descriptor, and Push and Pop keep the path in step so that errors name the exact
 * file. Every Push is matched by a Pop on each return, so the port and device readers do their
 * work in a lambda and pop once after it. The first failure anywhere fails the whole class.
 */
#include "kstat/infiniband.h"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <limits>
#include <span>
#include <utility>

#include "utils/parse.h"
#include "utils/quote.h"

namespace telvorn::kstat {

namespace {

// sysfs attributes: counters and the adapter's texts take one short read;
// state, phys_state and rate are read whole, but never past the largest page
// size an attribute can have, so a strange file costs a failed read, not a
// hang or the memory of the host.
constexpr size_t kWholeMax = 64 * 1024;

// O_DIRECTORY makes openat fail with ENOTDIR on anything but a directory, and O_NONBLOCK keeps a
// FIFO from blocking the open.
constexpr int kDirFlags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_DIRECTORY;

// Owns a DIR and closes it, and with it its descriptor, on every path out; a null d is allowed.
struct Dir {
  DIR* d = nullptr;
  explicit Dir(DIR* p) : d(p) {}
  Dir(const Dir&) = delete;
  Dir& operator=(const Dir&) = delete;
  ~Dir() {
    if (d != nullptr) ::closedir(d);
  }
  int fd() const { return ::dirfd(d); }
};

// Walks the tree with directory descriptors, so each open resolves one name;
// `path` is kept only to name what failed.
class Walker {
 public:
  // marks_ holds the length to cut back to at each Pop: Push("mlx5_0") then Push("ports") gives
  // root + "/mlx5_0/ports", and two Pops restore the root.
  explicit Walker(std::string root) : path_(std::move(root)) {}

  std::string Path(std::string_view name) const {
    std::string p = path_;
    p += '/';
    p += name;
    return p;
  }
  void Push(std::string_view name) {
    marks_.push_back(path_.size());
    path_ += '/';
    path_ += name;
  }
  void Pop() {
    path_.resize(marks_.back());
    marks_.pop_back();
  }

  // `name` under the current directory, or the directory itself when empty.
  Error Errno(int err, std::string_view op, std::string_view name) const {
    return ErrnoError(err, op, name.empty() ? path_ : Path(name));
  }

  // Opens the directory `name` under `parent`; on failure returns null and
  // leaves errno set.
  static DIR* OpenDir(int parent, const char* name) {
    const int fd = ::openat(parent, name, kDirFlags);
    if (fd < 0) return nullptr;
    // On success fdopendir owns fd, and closedir will close it; on failure fd is closed here and
    // errno is put back, since close may change it.
    DIR* d = ::fdopendir(fd);
    if (d == nullptr) {
      const int err = errno;
      ::close(fd);
      errno = err;
    }
    return d;
  }

  // One read of at most kMaxAttrSize bytes, trimmed. On failure returns the
  // errno and the operation that failed.
  struct AttrResult {
    int err = 0;
    const char* op = nullptr;
    std::string_view text;
  };
  AttrResult ReadAttr(int dirfd, const char* name) {
    Fd f(OpenForReadAt(dirfd, name));
    if (f.fd < 0) return {errno, "open", {}};
    // The text is a view of attr_ and is valid until the next ReadAttr on this Walker.
    if (const int err = ReadSysAttrFd(f.fd, attr_); err != 0) return {err, "read", {}};
    return {0, nullptr, attr_};
  }

  // The whole file, at most kWholeMax bytes.
  Result<std::string_view> ReadWhole(int dirfd, const char* name) {
    Fd f(OpenForReadAt(dirfd, name));
    if (f.fd < 0) return std::unexpected(Errno(errno, "open", name));
    // Under the default kFail, a file longer than 64 KiB gives EFBIG, reported as kInvalid with
    // the limit in the text instead of an errno message.
    const int err = whole_.ReadFd(f.fd, kWholeMax);
    if (err == EFBIG) {
      return Fail(fmt::format("read {}: file larger than {} bytes", Path(name), kWholeMax),
                  ErrorKind::kInvalid);
    }
    if (err != 0) return std::unexpected(Errno(err, "read", name));
    // The view lives in whole_, and the next ReadWhole overwrites it, so callers parse it before
    // reading another file.
    return whole_.text();
  }

 private:
  std::string path_;
  std::vector<size_t> marks_;
  std::string attr_;
  FileBuffer whole_;
};

struct CounterFile {
  std::string_view name;
  IBCounter counter;
};

constexpr CounterFile kCounters[] = {
    {"excessive_buffer_overrun_errors", IBCounter::kExcessiveBufferOverrunErrors},
    {"link_downed", IBCounter::kLinkDowned},
    {"link_error_recovery", IBCounter::kLinkErrorRecovery},
    {"local_link_integrity_errors", IBCounter::kLocalLinkIntegrityErrors},
    {"multicast_rcv_packets", IBCounter::kMulticastRcvPackets},
    {"multicast_xmit_packets", IBCounter::kMulticastXmitPackets},
    {"port_rcv_constraint_errors", IBCounter::kPortRcvConstraintErrors},
    {"port_rcv_data", IBCounter::kPortRcvData},
    {"port_rcv_discards", IBCounter::kPortRcvDiscards},
    {"port_rcv_errors", IBCounter::kPortRcvErrors},
    {"port_rcv_packets", IBCounter::kPortRcvPackets},
    {"port_rcv_remote_physical_errors", IBCounter::kPortRcvRemotePhysicalErrors},
    {"port_rcv_switch_relay_errors", IBCounter::kPortRcvSwitchRelayErrors},
    {"port_xmit_constraint_errors", IBCounter::kPortXmitConstraintErrors},
    {"port_xmit_data", IBCounter::kPortXmitData},
    {"port_xmit_discards", IBCounter::kPortXmitDiscards},
    {"port_xmit_packets", IBCounter::kPortXmitPackets},
    {"port_xmit_wait", IBCounter::kPortXmitWait},
    {"symbol_error", IBCounter::kSymbolError},
    {"unicast_rcv_packets", IBCounter::kUnicastRcvPackets},
    {"unicast_xmit_packets", IBCounter::kUnicastXmitPackets},
    {"VL15_dropped", IBCounter::kVL15Dropped},
};

constexpr CounterFile kLegacyCounters[] = {
    {"port_multicast_rcv_packets", IBCounter::kLegacyMulticastRcvPackets},
    {"port_multicast_xmit_packets", IBCounter::kLegacyMulticastXmitPackets},
    {"port_rcv_data_64", IBCounter::kLegacyRcvData64},
    {"port_rcv_packets_64", IBCounter::kLegacyRcvPackets64},
    {"port_unicast_rcv_packets", IBCounter::kLegacyUnicastRcvPackets},
    {"port_unicast_xmit_packets", IBCounter::kLegacyUnicastXmitPackets},
    {"port_xmit_data_64", IBCounter::kLegacyXmitData64},
    {"port_xmit_packets_64", IBCounter::kLegacyXmitPackets64},
};

// The two tables together must have exactly kIBCounterCount rows, so a row added or removed
// without changing that count fails to compile.
static_assert(std::size(kCounters) + std::size(kLegacyCounters) == kIBCounterCount);

// These four count in units of four octets, so the value read is multiplied by four: 1000 becomes
// 4000.
bool CountsFourOctets(IBCounter c) {
  return c == IBCounter::kPortRcvData || c == IBCounter::kPortXmitData ||
         c == IBCounter::kLegacyRcvData64 || c == IBCounter::kLegacyXmitData64;
}

// Errors that only leave one counter out: the port does not offer it.
bool SkipsCounter(int err) {
  // EACCES and EPERM count as absence: a counter file that cannot be opened or read for lack of
  // permission is left out, not an error.
  return err == ENOENT || err == EACCES || err == EPERM || err == EOPNOTSUPP;
}

bool IsRegular(const dirent* e, int dirfd) {
  // Other known types, symbolic links among them, are not regular; for DT_UNKNOWN, fstatat without
  // following links decides.
  if (e->d_type == DT_REG) return true;
  if (e->d_type != DT_UNKNOWN) return false;
  struct stat st {};
  return ::fstatat(dirfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
}

// What a counter directory is read for.
struct CounterDir {
  const char* name;
  std::span<const CounterFile> files;  // empty: parse every file, keep none
  bool may_be_missing;
};

// counters must exist. counters_ext may be absent, but only with ENOENT. hw_counters must exist
// when read, and each of its files is checked to parse and none is stored.
constexpr CounterDir kCountersDir{"counters", kCounters, false};
constexpr CounterDir kCountersExtDir{"counters_ext", kLegacyCounters, true};
constexpr CounterDir kHwCountersDir{"hw_counters", {}, false};

Status ReadCounterDir(Walker& w, int port_fd, const CounterDir& rule, IBCounters& out) {
  Dir dir(Walker::OpenDir(port_fd, rule.name));
  if (dir.d == nullptr) {
    if (rule.may_be_missing && errno == ENOENT) return {};
    return std::unexpected(w.Errno(errno, "open", rule.name));
  }
  w.Push(rule.name);
  const int fd = dir.fd();
  // readdir signals an error only through errno, and the reads inside the loop may set it, so it
  // is cleared before every readdir call.
  errno = 0;
  while (const dirent* e = ::readdir(dir.d)) {
    if (!IsRegular(e, fd)) {
      errno = 0;
      continue;
    }
    const std::string_view name(e->d_name);
    const CounterFile* known = nullptr;
    for (const CounterFile& f : rule.files) {
      if (f.name == name) {
        known = &f;
        break;
      }
    }
    const Walker::AttrResult r = w.ReadAttr(fd, e->d_name);
    if (r.err != 0) {
      // An open or read error on a file outside the table fails the directory too, since the read
      // happens before known is looked at.
      if (!SkipsCounter(r.err)) {
        const Error err = w.Errno(r.err, r.op, name);
        w.Pop();
        return std::unexpected(err);
      }
    } else if (known != nullptr || rule.files.empty()) {
      auto v = ParseUint64Prefixed(r.text);
      if (!v) {
        // A value that does not parse is tolerated only when it contains "N/A (no PMA)"; the
        // counter is then left unset.
        if (r.text.find("N/A (no PMA)") == std::string_view::npos) {
          Error err(fmt::format("failed to parse counter {}: {}", w.Path(name), Quote(r.text)),
                    ErrorKind::kParse);
          w.Pop();
          return std::unexpected(std::move(err));
        }
      } else if (known != nullptr) {
        // Wraps like the kernel's own 64-bit counters.
        out.set(known->counter, CountsFourOctets(known->counter) ? *v * 4 : *v);
      }
    }
    errno = 0;
  }
  const int err = errno;
  w.Pop();
  if (err != 0) return std::unexpected(w.Errno(err, "readdirent", rule.name));
  return {};
}

Status ReadPort(Walker& w, int ports_fd, const std::string& port_dir, const std::string& adapter,
                InfiniBandPort& port) {
  Fd pfd(::openat(ports_fd, port_dir.c_str(), kDirFlags));
  if (pfd.fd < 0) return std::unexpected(w.Errno(errno, "open", port_dir));
  w.Push(port_dir);
  auto read = [&]() -> Status {
    port.name = adapter;
    for (const char* file : {"state", "phys_state"}) {
      auto text = w.ReadWhole(pfd.fd, file);
      if (!text) return std::unexpected(text.error());
      auto st = ParseIBState(*text);
      if (!st) {
        return std::unexpected(
            Error::Wrap(fmt::format("{}: {}", w.Path(file), st.error().message()), st.error()));
      }
      // "state" and "phys_state" differ in their first letter, which picks the fields to fill.
      if (file[0] == 's') {
        port.state_id = st->id;
        port.state = std::move(st->name);
      } else {
        port.phys_state_id = st->id;
        port.phys_state = std::move(st->name);
      }
    }
    auto text = w.ReadWhole(pfd.fd, "rate");
    if (!text) return std::unexpected(text.error());
    auto rate = ParseIBRate(*text);
    if (!rate) {
      return std::unexpected(
          Error::Wrap(fmt::format("{}: {}", w.Path("rate"), rate.error().message()), rate.error()));
    }
    port.rate = *rate;

    // irdma adapters do not have counters or counters_ext read; both irdma and mlx5_ adapters have
    // hw_counters read.
    const bool irdma = adapter.starts_with("irdma");
    if (!irdma) {
      if (auto st = ReadCounterDir(w, pfd.fd, kCountersDir, port.counters); !st) return st;
      if (auto st = ReadCounterDir(w, pfd.fd, kCountersExtDir, port.counters); !st) return st;
    }
    if (irdma || adapter.starts_with("mlx5_")) {
      // Read for their failures only: no family exports them.
      IBCounters unused;
      if (auto st = ReadCounterDir(w, pfd.fd, kHwCountersDir, unused); !st) return st;
    }
    return {};
  };
  // The lambda lets every return inside it share the single Pop below.
  Status st = read();
  w.Pop();
  return st;
}

// The entries of an open directory, without "." and "..".
Result<std::vector<std::string>> Names(Walker& w, DIR* d, std::string_view what) {
  std::vector<std::string> names;
  errno = 0;
  while (const dirent* e = ::readdir(d)) {
    const std::string_view n(e->d_name);
    if (n != "." && n != "..") names.emplace_back(n);
    errno = 0;
  }
  if (errno != 0) return std::unexpected(w.Errno(errno, "readdirent", what));
  return names;
}

Status ReadDevice(Walker& w, int class_fd, const std::string& name, InfiniBandDevice& dev) {
  Fd dfd(::openat(class_fd, name.c_str(), kDirFlags));
  if (dfd.fd < 0) return std::unexpected(w.Errno(errno, "open", name));
  w.Push(name);
  auto read = [&]() -> Status {
    dev.name = name;
    struct Attr {
      const char* file;
      std::string* out;
      bool may_be_missing;
    };
    // fw_ver must exist; board_id and hca_type are skipped only on ENOENT, and any other error
    // fails the device.
    for (const Attr& a :
         {Attr{"fw_ver", &dev.firmware_version, false}, Attr{"board_id", &dev.board_id, true},
          Attr{"hca_type", &dev.hca_type, true}}) {
      const Walker::AttrResult r = w.ReadAttr(dfd.fd, a.file);
      if (r.err == ENOENT && a.may_be_missing) continue;
      if (r.err != 0) return std::unexpected(w.Errno(r.err, r.op, a.file));
      a.out->assign(r.text);
    }

    Dir ports(Walker::OpenDir(dfd.fd, "ports"));
    if (ports.d == nullptr) return std::unexpected(w.Errno(errno, "open", "ports"));
    auto names = Names(w, ports.d, "ports");
    if (!names) return std::unexpected(names.error());
    std::vector<std::pair<uint32_t, const std::string*>> order;
    order.reserve(names->size());
    for (const std::string& n : *names) {
      const auto num = ParseUint64(n, 10);
      // Each port directory name must be a decimal number that fits in 32 bits: "1" passes, while
      // "1a" or "4294967296" fails the device.
      if (!num || *num > std::numeric_limits<uint32_t>::max()) {
        return Fail(fmt::format("failed to convert {} into uint: {}", w.Path("ports"), Quote(n)),
                    ErrorKind::kParse);
      }
      order.emplace_back(static_cast<uint32_t>(*num), &n);
    }
    // Ports are keyed by number: of "1" and "01" the later in byte order wins.
    std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) {
      return a.first != b.first ? a.first < b.first : *a.second < *b.second;
    });
    w.Push("ports");
    dev.ports.reserve(order.size());
    for (const auto& [num, dir] : order) {
      // Sorting puts equal numbers side by side, so a duplicate reuses the last slot, and the
      // reset below drops what the earlier name filled in: of "01" and "1", both are read and the
      // port from "1" is kept.
      if (dev.ports.empty() || dev.ports.back().port != num) dev.ports.emplace_back();
      InfiniBandPort& port = dev.ports.back();
      port = InfiniBandPort{};
      port.port = num;
      // On failure "ports" is popped here, and the device name by the outer Pop.
      if (auto st = ReadPort(w, ports.fd(), *dir, name, port); !st) {
        w.Pop();
        return st;
      }
    }
    w.Pop();
    return {};
  };
  Status st = read();
  w.Pop();
  return st;
}

}  // namespace

Result<IBState> ParseIBState(std::string_view text) {
  const size_t colon = text.find(':');
  // Exactly one colon is required: "4: ACTIVE" gives id 4 and name "ACTIVE", while "4" and "4:
  // A:B" fail.
  if (colon == std::string_view::npos || text.find(':', colon + 1) != std::string_view::npos) {
    return Fail(fmt::format("failed to split {} into 'ID: NAME'", Quote(text)), ErrorKind::kParse);
  }
  const std::string_view id_text = TrimSpace(text.substr(0, colon));
  const auto id = ParseUint64(id_text, 10);
  if (!id || *id > std::numeric_limits<uint32_t>::max()) {
    return Fail(fmt::format("failed to convert {} into uint", Quote(id_text)), ErrorKind::kParse);
  }
  return IBState{static_cast<uint32_t>(*id), std::string(TrimSpace(text.substr(colon + 1)))};
}

Result<uint64_t> ParseIBRate(std::string_view text) {
  // The number ends at the first space, so "100 Gb/sec (4X EDR)" gives "100"; a text with no space
  // fails even if it is a number.
  const size_t blank = text.find(' ');
  if (blank == std::string_view::npos) {
    return Fail(fmt::format("rate {} has no unit", Quote(text)), ErrorKind::kParse);
  }
  std::string_view num = TrimSpace(text.substr(0, blank));
  if (!num.empty() && num[0] == '+') num.remove_prefix(1);
  float gbps = 0;
  const auto [end, ec] =
      std::from_chars(num.data(), num.data() + num.size(), gbps, std::chars_format::general);
  // The whole trimmed number must be consumed: "2.5x Gb/sec" fails rather than reading 2.5.
  if (num.empty() || ec != std::errc() || end != num.data() + num.size()) {
    return Fail(fmt::format("failed to parse rate {}", Quote(num)), ErrorKind::kParse);
  }
  // Gigabits to bytes per second, 10^9 / 8 = 125000000: "100" gives 12500000000 and "2.5" gives
  // 312500000. The check below also rejects negatives and NaN, which fails every comparison.
  const double bytes = static_cast<double>(gbps) * 125000000.0;
  // Converting a value outside [0, 2^64) to an integer has no meaning; such
  // a rate is as malformed as one that does not parse.
  if (!(bytes >= 0.0 && bytes < 0x1p64)) {
    return Fail(fmt::format("rate {} is out of range", Quote(num)), ErrorKind::kParse);
  }
  return static_cast<uint64_t>(bytes);
}

Result<InfiniBandClass> ReadInfiniBandClass(const FS& sys) {
  const std::string root = sys.Path("class/infiniband");
  Walker w(root);
  // AT_FDCWD resolves root as a whole path, absolute or relative to the working directory; later
  // opens each resolve one name.
  Dir cls(Walker::OpenDir(AT_FDCWD, root.c_str()));
  if (cls.d == nullptr) return std::unexpected(w.Errno(errno, "open", ""));
  auto names = Names(w, cls.d, "");
  if (!names) return std::unexpected(names.error());
  std::sort(names->begin(), names->end());
  // One default device per name, filled in place by index; a failure returns before later devices
  // are read.
  InfiniBandClass out(names->size());
  for (size_t i = 0; i < names->size(); ++i) {
    if (auto st = ReadDevice(w, cls.fd(), (*names)[i], out[i]); !st) {
      return std::unexpected(st.error());
    }
  }
  return out;
}

}  // namespace telvorn::kstat
