#pragma once

#include <array>
#include <cstdint>

#include "kstat/fs.h"

// The NFS client's RPC statistics, net/rpc/nfs under a /proc root.
namespace telvorn::kstat {

// Every value is 0 unless its line was in the file. The procedure lists are
// indexed by procedure (or NFSv4 client operation) number.
struct NFSStats {
  struct Network {  // net
    uint64_t packets, udp, tcp, tcp_connections;
  } network{};
  struct ClientRPC {  // rpc
    uint64_t calls, retransmissions, auth_refreshes;
  } rpc{};
  std::array<uint64_t, 18> v2{};  // proc2: procedures 0 (NULL) to 17
  std::array<uint64_t, 22> v3{};  // proc3: procedures 0 (NULL) to 21
  std::array<uint64_t, 59> v4{};  // proc4: operations 0 (NULL) to 58
};

// Reads and checks the whole file. Fails when it cannot be read, when a line
// is longer than 64 KiB, has no number, has an unknown key or breaks the rule
// of its key, or when any number is not an unsigned 64-bit decimal. A
// repeated key overwrites the earlier values.
Result<NFSStats> ReadNFSStats(const FS& proc);

}  // namespace telvorn::kstat
