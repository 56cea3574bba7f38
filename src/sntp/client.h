#pragma once

#include <chrono>
#include <string_view>

#include "sntp/packet.h"
#include "utils/error.h"

namespace telvorn::sntp {

struct QueryOptions {
  std::chrono::nanoseconds timeout = std::chrono::seconds(5);
  int version = 4;
  int ttl = 0;  // IP time-to-live of the request; 0 keeps the system default
  int port = 123;
};

// One SNTP exchange: one request datagram to `server` (see
// ParseServerAddress), one reply, under one deadline of now plus the
// timeout. Blocks for at most that long (plus any name lookup). Fails on a
// bad address, a socket error (an ICMP refusal included), the deadline, or a
// reply that ParseReply rejects. Thread-safe: each call has its own socket.
Result<Response> Query(std::string_view server, const QueryOptions& opts);

}  // namespace telvorn::sntp
