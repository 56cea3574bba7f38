#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "kstat/fs.h"

// The IP Virtual Server tables: net/ip_vs_stats (totals, hexadecimal) and
// net/ip_vs (services and their backends).
namespace telvorn::kstat {

// An IPv4 or IPv6 address, or none (firewall-mark services have none).
struct IPAddress {
  uint8_t len = 0;  // 0, 4 or 16
  std::array<uint8_t, 16> bytes{};

  // Dotted decimal, compressed IPv6 form, or "" for none.
  std::string String() const;
};

struct IPVSStats {
  uint64_t Connections = 0;
  uint64_t IncomingPackets = 0;
  uint64_t OutgoingPackets = 0;
  uint64_t IncomingBytes = 0;
  uint64_t OutgoingBytes = 0;
};

// One backend line, with the service it is listed under.
struct IPVSBackendStatus {
  IPAddress LocalAddress;
  uint16_t LocalPort = 0;
  std::string LocalMark;  // firewall mark as printed; "" for TCP and UDP
  std::string Proto;      // "TCP", "UDP" or "FWM"
  IPAddress RemoteAddress;
  uint16_t RemotePort = 0;
  uint64_t ActiveConn = 0;
  uint64_t InactConn = 0;
  uint64_t Weight = 0;
};

// Parse errors are of kind kParse; read errors keep the errno kind.
Result<IPVSStats> ParseIPVSStats(std::string_view text);
Result<std::vector<IPVSBackendStatus>> ParseIPVSBackendStatus(std::string_view text);

Result<IPVSStats> ReadIPVSStats(const FS& proc);
Result<std::vector<IPVSBackendStatus>> ReadIPVSBackendStatus(const FS& proc);

// "0A000001:0050" or "[<full IPv6>]:0050".
Result<std::pair<IPAddress, uint16_t>> ParseIPPort(std::string_view s);

}  // namespace telvorn::kstat
