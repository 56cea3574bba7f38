#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "kstat/fs.h"

// The InfiniBand class under <sys>/class/infiniband: adapters, their ports,
// port states, rates and the port counters of counters/ and counters_ext/.
namespace telvorn::kstat {

// The port counters that are exported. The first group lives in counters/,
// the legacy group in counters_ext/.
enum class IBCounter : uint8_t {
  kExcessiveBufferOverrunErrors,
  kLinkDowned,
  kLinkErrorRecovery,
  kLocalLinkIntegrityErrors,
  kMulticastRcvPackets,
  kMulticastXmitPackets,
  kPortRcvConstraintErrors,
  kPortRcvData,  // in octets: the file counts units of four
  kPortRcvDiscards,
  kPortRcvErrors,
  kPortRcvPackets,
  kPortRcvRemotePhysicalErrors,
  kPortRcvSwitchRelayErrors,
  kPortXmitConstraintErrors,
  kPortXmitData,  // in octets
  kPortXmitDiscards,
  kPortXmitPackets,
  kPortXmitWait,
  kSymbolError,
  kUnicastRcvPackets,
  kUnicastXmitPackets,
  kVL15Dropped,
  kLegacyMulticastRcvPackets,
  kLegacyMulticastXmitPackets,
  kLegacyRcvData64,  // in octets
  kLegacyRcvPackets64,
  kLegacyUnicastRcvPackets,
  kLegacyUnicastXmitPackets,
  kLegacyXmitData64,  // in octets
  kLegacyXmitPackets64,
};
inline constexpr size_t kIBCounterCount = 30;

// Each counter present or absent (not exposed by the port, unreadable, or
// "N/A (no PMA)").
class IBCounters {
 public:
  bool has(IBCounter c) const { return (present_ >> Index(c)) & 1u; }
  uint64_t get(IBCounter c) const { return value_[Index(c)]; }
  void set(IBCounter c, uint64_t v) {
    value_[Index(c)] = v;
    present_ |= 1u << Index(c);
  }

 private:
  static constexpr size_t Index(IBCounter c) { return static_cast<size_t>(c); }
  std::array<uint64_t, kIBCounterCount> value_{};
  uint32_t present_ = 0;
};

struct InfiniBandPort {
  std::string name;  // the adapter's name
  uint32_t port = 0;
  std::string state;
  uint32_t state_id = 0;
  std::string phys_state;
  uint32_t phys_state_id = 0;
  uint64_t rate = 0;  // bytes per second
  IBCounters counters;
};

struct InfiniBandDevice {
  std::string name;
  std::string board_id;  // empty when the adapter has no board_id
  std::string firmware_version;
  std::string hca_type;               // empty when the adapter has no hca_type
  std::vector<InfiniBandPort> ports;  // ascending port number, each once
};

// Adapters in byte order of their names.
using InfiniBandClass = std::vector<InfiniBandDevice>;

// Reads every adapter and port. Any failure (no class directory, a missing
// fw_ver, a malformed state or rate, a counter that is neither a number nor
// "N/A (no PMA)", ...) fails the whole read. Never follows the tree outside
// what it names, blocks on no special file, and reads at most one sysfs page
// from any file.
Result<InfiniBandClass> ReadInfiniBandClass(const FS& sys);

// The text of state and phys_state: "<id>: <name>", e.g. "4: ACTIVE".
struct IBState {
  uint32_t id = 0;
  std::string name;
};
Result<IBState> ParseIBState(std::string_view text);

// The text of rate, e.g. "100 Gb/sec (4X EDR)", in bytes per second: the
// leading number of Gb/s, parsed at single precision, times 125000000. A
// number that is negative, not finite or too large for 64 bits is an error.
Result<uint64_t> ParseIBRate(std::string_view text);

}  // namespace telvorn::kstat
