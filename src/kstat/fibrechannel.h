#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kstat/fs.h"

// The Fibre Channel host adapters under class/fc_host of a sysfs root.
namespace telvorn::kstat {

// statistics/, each counter absent when its file is missing or unsupported.
struct FibreChannelCounters {
  std::optional<uint64_t> dumped_frames;
  std::optional<uint64_t> error_frames;
  std::optional<uint64_t> invalid_crc_count;
  std::optional<uint64_t> rx_frames;
  std::optional<uint64_t> rx_words;
  std::optional<uint64_t> tx_frames;
  std::optional<uint64_t> tx_words;
  std::optional<uint64_t> seconds_since_last_reset;
  std::optional<uint64_t> invalid_tx_word_count;
  std::optional<uint64_t> link_failure_count;
  std::optional<uint64_t> loss_of_sync_count;
  std::optional<uint64_t> loss_of_signal_count;
  std::optional<uint64_t> nos_count;
  std::optional<uint64_t> fcp_packet_aborts;
};

// Attributes are absent when their file does not exist. The four names lose
// their first two characters ("0x") when longer than two.
struct FibreChannelHost {
  std::string name;  // hostN
  std::optional<std::string> speed;
  std::optional<std::string> port_state;
  std::optional<std::string> port_type;
  std::optional<std::string> node_name;
  std::optional<std::string> port_id;
  std::optional<std::string> port_name;
  std::optional<std::string> fabric_name;
  std::optional<std::string> dev_loss_tmo;
  std::optional<std::string> symbolic_name;
  std::optional<std::string> supported_classes;
  std::optional<std::string> supported_speeds;
  FibreChannelCounters counters;
};

// Every entry of class/fc_host, in byte order. Fails when class/fc_host
// cannot be listed (no adapters), and on any failure for any host.
Result<std::vector<FibreChannelHost>> ReadFibreChannelClass(const FS& sys);

}  // namespace telvorn::kstat
