// The Fibre Channel reader over one host whose attribute and counter files
// hold the pieces of the input (cut at NUL bytes).
#include <array>
#include <cstdint>
#include <string_view>

#include "kstat/fibrechannel.h"
#include "temp_tree.h"

namespace {

constexpr std::array<std::string_view, 8> kFiles = {
    "speed",
    "port_name",
    "port_id",
    "symbolic_name",
    "statistics/rx_frames",
    "statistics/tx_words",
    "statistics/fcp_packet_aborts",
    "statistics/seconds_since_last_reset",
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static telvorn::fuzz::TempTree tree;
  const auto pieces = telvorn::fuzz::SplitInput(data, size, kFiles.size());
  for (size_t i = 0; i < kFiles.size(); ++i) {
    tree.Write(std::string("sys/class/fc_host/host0/") + std::string(kFiles[i]), pieces[i]);
  }
  static const auto sys = telvorn::kstat::FS::OpenSys(tree.root() + "/sys");
  (void)telvorn::kstat::ReadFibreChannelClass(*sys);
  return 0;
}
