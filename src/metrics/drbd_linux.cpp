/*
 * Turns the DRBD status file under the proc root into samples, reading it one whitespace-separated
 * word at a time through drbdWordScanner. A word made of a number and a colon, such as "0:",
 * switches the current device to "drbd0". Each following "key:value" word is matched against three
 * kinds of metric built once by NewDRBDCollector from the tables below: scaled numbers,
 * "local/remote" state pairs and the "cs" connection state. The current device is the only state
 * carried from word to word, and it lives in locals of Collect.
 */
#include "metrics/drbd_linux.h"

#include <fmt/format.h>

#include <cerrno>

#include "kstat/fs.h"
#include "metrics/blocks.h"
#include "metrics/drbd_scanner.h"
#include "utils/parse.h"
#include "utils/quote.h"

namespace telvorn::metrics {

namespace {

// Passed to every NodeDesc, so it prefixes the name of every DRBD family built here.
constexpr std::string_view kSubsystem = "drbd";

// The multiplier scales the parsed value before it is sent, e.g. "dw:3" with multiplier 1024 emits
// 3072.
struct NumericalRow {
  std::string_view key;
  std::string_view name;
  std::string_view help;
  ValueType type;
  double multiplier;
};
// Each key is the text before the colon. The rows are copied into a map by NewDRBDCollector, and
// because map emplace never replaces an entry, a repeated key would keep its first row.
constexpr NumericalRow kNumerical[] = {
    {"ns", "network_sent_bytes_total", "Total number of bytes sent via the network.",
     ValueType::kCounter, 1024},
    {"nr", "network_received_bytes_total", "Total number of bytes received via the network.",
     ValueType::kCounter, 1},
    {"dw", "disk_written_bytes_total", "Net data written on local hard disk; in bytes.",
     ValueType::kCounter, 1024},
    {"dr", "disk_read_bytes_total", "Net data read from local hard disk; in bytes.",
     ValueType::kCounter, 1024},
    {"al", "activitylog_writes_total",
     "Number of updates of the activity log area of the meta data.", ValueType::kCounter, 1},
    {"bm", "bitmap_writes_total", "Number of updates of the bitmap area of the meta data.",
     ValueType::kCounter, 1},
    {"lo", "local_pending", "Number of open requests to the local I/O sub-system.",
     ValueType::kGauge, 1},
    {"pe", "remote_pending",
     "Number of requests sent to the peer, but that have not yet been answered by the latter.",
     ValueType::kGauge, 1},
    {"ua", "remote_unacknowledged",
     "Number of requests received by the peer via the network connection, but that have not "
     "yet been answered.",
     ValueType::kGauge, 1},
    {"ap", "application_pending",
     "Number of block I/O requests forwarded to DRBD, but not yet answered by DRBD.",
     ValueType::kGauge, 1},
    {"ep", "epochs", "Number of Epochs currently on the fly.", ValueType::kGauge, 1},
    {"oos", "out_of_sync_bytes", "Amount of data known to be out of sync; in bytes.",
     ValueType::kGauge, 1024},
};

// valueOK is compared with each side of the pair by exact, case-sensitive string equality.
struct StringPairRow {
  std::string_view key;
  std::string_view name;
  std::string_view help;
  std::string_view valueOK;
};
// For example "ro:Primary/Secondary" emits 1 for node "local" and 0 for node "remote" on
// node_role_is_primary.
constexpr StringPairRow kStringPairs[] = {
    {"ro", "node_role_is_primary", "Whether the role of the node is in the primary state.",
     "Primary"},
    {"ds", "disk_state_is_up_to_date", "Whether the disk of the node is up to date.", "UpToDate"},
};

// The first member of baseMetrics is value-initialised; only the description is filled in.
std::shared_ptr<baseMetrics> newBase(std::string_view name, std::string_view help,
                                     std::vector<std::string> labels) {
  return std::make_shared<baseMetrics>(
      baseMetrics{{}, NodeDesc(kSubsystem, name, std::string(help), std::move(labels))});
}

// Numerical families carry the single label "device".
DRBDNumericalMetric newDRBDNumericalMetric(std::string_view name, std::string_view help,
                                           ValueType type, double multiplier) {
  return {newBase(name, help, {"device"}), type, multiplier};
}

// The second label, "node", takes the values "local" and "remote".
DRBDStringPairMetric newDRBDStringPairMetric(std::string_view name, std::string_view help,
                                             std::string_view valueOK) {
  return {newBase(name, help, {"device", "node"}), std::string(valueOK)};
}

// One label, "device"; the 0 or 1 value is chosen by the caller.
DRBDConnectedMetric newDRBDConnectedMetric() {
  return {newBase("connected", "Whether DRBD is connected to the peer.", {"device"})};
}

}  // namespace

// The row's type decides between a counter and a gauge sample; both send the value after
// multiplication.
void DRBDNumericalMetric::Collect(SampleSink& ch, double value, const std::string& device) const {
  if (valueType == ValueType::kCounter) {
    base->collectCounter(ch, {device}, value * multiplier);
  } else {
    base->collect(ch, {device}, value * multiplier);
  }
}

void DRBDStringPairMetric::Collect(SampleSink& ch, std::string_view local, std::string_view remote,
                                   const std::string& device) const {
  // Two samples per word, one per side, each 1 only on an exact match with valueOK.
  base->collect(ch, {device, "local"}, local == valueOK ? 1 : 0);
  base->collect(ch, {device, "remote"}, remote == valueOK ? 1 : 0);
}

void DRBDConnectedMetric::Collect(SampleSink& ch, double value, const std::string& device) const {
  base->collect(ch, {device}, value);
}

// Fills both maps from the tables. The maps use std::less<>, so Collect can look keys up with a
// string_view taken from the scanner's buffer, without building a string.
Result<std::shared_ptr<DRBDCollector>> DRBDCollector::NewDRBDCollector(
    std::shared_ptr<logger::StructuredLogger> log) {
  auto c = std::make_shared<DRBDCollector>();
  for (const NumericalRow& r : kNumerical) {
    c->numerical_.emplace(r.key, newDRBDNumericalMetric(r.name, r.help, r.type, r.multiplier));
  }
  for (const StringPairRow& r : kStringPairs) {
    c->stringPair_.emplace(r.key, newDRBDStringPairMetric(r.name, r.help, r.valueOK));
  }
  c->connected_ = newDRBDConnectedMetric();
  // A null logger is swapped for the default structured logger, so logger_ is never null after
  // construction.
  c->logger_ = log ? std::move(log) : logger::DefaultStructuredLogger();
  return c;
}

Status DRBDCollector::Collect(SampleSink& ch) const {
  // The path is rebuilt on each call from the current proc root.
  const std::string path = kstat::ProcRoot() + "/drbd";
  const int fd = kstat::OpenForRead(path);
  if (fd < 0) {
    const Error err = ErrnoError(errno, "open", path);
    // A missing file yields success with no samples. Any other open error is wrapped with the path
    // and returned.
    if (err.Is(ErrorKind::kNotExist)) {
      logger_->Debug("DRBD stats file does not exist, skipping", {{"file", path}, {"err", err}});
      return {};
    }
    return std::unexpected(Error::Wrap(
        fmt::format("failed to open DRBD stats file {}: {}", path, err.message()), err));
  }
  // From here on the scanner owns fd and closes it when it is destroyed, on every return path.
  drbdWordScanner words(fd, path);
  // Debug records are never written as the service is built; build their
  // fields only when they would be.
  const bool debug = logger_->Enabled(logger::SlogLevel::kDebug);
  // Pairs that come before any device word are labelled "unknown".
  std::string device = "unknown";
  std::string_view word;
  while (words.Next(word)) {
    const size_t colon = word.find(':');
    // The word must contain exactly one colon: "a:b:c" and "ab" are both skipped.
    if (colon == std::string_view::npos || word.find(':', colon + 1) != std::string_view::npos) {
      if (debug) logger_->Debug("skipping invalid key:value pair", {{"field", word}});
      continue;
    }
    const std::string_view key = word.substr(0, colon);
    const std::string_view value = word.substr(colon + 1);
    // An empty value whose key parses as an unsigned number starts a new device: "12:" gives
    // "drbd12". Any other empty value falls through to the key lookups below.
    if (value.empty()) {
      if (const auto n = ParseUint64(key)) {
        device = "drbd" + std::to_string(*n);
        continue;
      }
    }
    if (const auto it = numerical_.find(key); it != numerical_.end()) {
      // A value that does not parse is logged at debug level and skipped, and the scan carries on.
      const auto v = ParseDouble(value);
      if (!v) {
        if (debug) {
          logger_->Debug("failed to parse numerical value",
                         {{"key", key},
                          {"value", value},
                          {"err", fmt::format("parsing {}: invalid syntax", Quote(value))}});
        }
        continue;
      }
      it->second.Collect(ch, *v, device);
    } else if (const auto sp = stringPair_.find(key); sp != stringPair_.end()) {
      // A pair needs exactly one slash, so "UpToDate" or "a/b/c" is skipped.
      const size_t slash = value.find('/');
      if (slash == std::string_view::npos || value.find('/', slash + 1) != std::string_view::npos) {
        if (debug) logger_->Debug("invalid string pair format", {{"key", key}, {"value", value}});
        continue;
      }
      sp->second.Collect(ch, value.substr(0, slash), value.substr(slash + 1), device);
    } else if (key == "cs") {
      // Only the exact text "Connected" yields 1; every other connection state yields 0.
      connected_.Collect(ch, value == "Connected" ? 1 : 0, device);
    } else if (debug) {
      logger_->Debug("unhandled key-value pair", {{"key", key}, {"value", value}});
    }
  }
  // Checked only after the loop has ended, because Next returns false both at the end of the file
  // and on an error.
  if (const auto& err = words.error()) {
    return std::unexpected(
        Error::Wrap(fmt::format("error scanning DRBD stats: {}", err->message()), *err));
  }
  return {};
}

// Wraps the collector type for the registry; the factory passes no logger, so the default one is
// used.
void RegisterDRBD(exporter::Registry& reg) {
  RegisterWrapped<DRBDCollector>(reg, [] { return DRBDCollector::NewDRBDCollector(); });
}

}  // namespace telvorn::metrics
