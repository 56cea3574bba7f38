// The InfiniBand reader over one adapter with one port, whose files hold the
// pieces of the input (cut at NUL bytes). The adapter's name makes the
// reader visit counters/, counters_ext/ and hw_counters/.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "kstat/infiniband.h"
#include "temp_tree.h"

namespace {

constexpr std::array<std::string_view, 8> kFiles = {
    "fw_ver",
    "ports/1/state",
    "ports/1/phys_state",
    "ports/1/rate",
    "ports/1/counters/port_rcv_data",
    "ports/1/counters/symbol_error",
    "ports/1/counters_ext/port_xmit_packets_64",
    "ports/1/hw_counters/rx_write_requests",
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static telvorn::fuzz::TempTree tree;
  const auto pieces = telvorn::fuzz::SplitInput(data, size, kFiles.size());
  for (size_t i = 0; i < kFiles.size(); ++i) {
    tree.Write(std::string("sys/class/infiniband/mlx5_0/") + std::string(kFiles[i]), pieces[i]);
  }
  static const auto sys = telvorn::kstat::FS::OpenSys(tree.root() + "/sys");
  (void)telvorn::kstat::ReadInfiniBandClass(*sys);
  return 0;
}
