#pragma once

#include <array>
#include <cstdint>

#include "kstat/fs.h"

// The NFS server's RPC statistics, net/rpc/nfsd under a /proc root.
namespace telvorn::kstat {

// Every value is 0 unless its line was in the file.
struct NFSdStats {
  struct ReplyCache {  // rc
    uint64_t hits, misses, nocache;
  } reply_cache{};
  struct FileHandles {  // fh
    uint64_t stale, total_lookups, anon_lookups, dir_no_cache, nodir_no_cache;
  } file_handles{};
  struct InputOutput {  // io
    uint64_t read, write;
  } io{};
  struct Threads {  // th: only the first two values; the rest is an old histogram
    uint64_t threads, full_count;
  } threads{};
  struct ReadAheadCache {  // ra
    uint64_t cache_size;
    std::array<uint64_t, 10> histogram;
    uint64_t not_found;
  } read_ahead{};
  struct Network {  // net
    uint64_t packets, udp, tcp, tcp_connections;
  } network{};
  struct RPC {  // rpc
    uint64_t calls, bad_calls, bad_format, bad_auth, bad_client;
  } rpc{};
  std::array<uint64_t, 18> v2{};      // proc2: procedures 0 (NULL) to 17
  std::array<uint64_t, 22> v3{};      // proc3: procedures 0 (NULL) to 21
  std::array<uint64_t, 2> v4{};       // proc4: NULL, COMPOUND
  std::array<uint64_t, 40> v4_ops{};  // proc4ops: operations 0 to 39
  uint64_t wdeleg_getattr = 0;
};

// Reads and checks the whole file. Fails when it cannot be read, when a line
// is longer than 64 KiB, has no number, has an unknown key or breaks the rule
// of its key, or when a number is not an unsigned 64-bit decimal. A repeated
// key overwrites the earlier values.
Result<NFSdStats> ReadNFSdStats(const FS& proc);

}  // namespace telvorn::kstat
