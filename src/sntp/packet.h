#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "sntp/ntp_time.h"
#include "utils/error.h"

// The 48-byte NTP header (big-endian on the wire), the client's request and
// what it makes of a server's reply.
namespace telvorn::sntp {

inline constexpr size_t kHeaderSize = 48;

struct Header {
  uint8_t leap = 0;     // top two bits of the first byte
  uint8_t version = 0;  // next three bits
  uint8_t mode = 0;     // low three bits
  uint8_t stratum = 0;
  int8_t poll = 0;
  int8_t precision = 0;
  uint32_t rootDelay = 0;       // 16.16 seconds
  uint32_t rootDispersion = 0;  // 16.16 seconds
  uint32_t referenceID = 0;
  NtpTime referenceTime = 0;
  NtpTime originTime = 0;
  NtpTime receiveTime = 0;
  NtpTime transmitTime = 0;
};

std::array<uint8_t, kHeaderSize> EncodeHeader(const Header& h);
// `bytes` must hold at least kHeaderSize bytes; the rest is ignored.
Header DecodeHeader(std::span<const uint8_t> bytes);

// A client request: mode 3, the given version, precision 0x20, and
// `transmit` (random, so that it reveals nothing and identifies the reply).
Header ClientRequest(int version, NtpTime transmit);

// What one exchange tells, durations in signed nanoseconds and points in time
// in nanoseconds since the Unix epoch.
struct Response {
  int64_t time = 0;         // the server's transmit time
  int64_t clockOffset = 0;  // positive when the server is ahead
  int64_t rtt = 0;
  uint8_t stratum = 0;
  uint8_t leap = 0;
  uint32_t referenceID = 0;
  int64_t referenceTime = 0;
  int64_t rootDelay = 0;
  int64_t rootDispersion = 0;
  int64_t rootDistance = 0;
  int64_t minError = 0;

  // The plausibility heuristics of a reply a client may trust: fails on a
  // kiss-of-death (stratum 0), stratum above 15, a reference time older than
  // 2^17 s or after the server time, root dispersion plus half the root
  // delay above 16 s, and leap indicator 3 (not synchronised).
  Status Validate() const;
};

// Checks a reply to a request whose transmit time was `origin`, sent at local
// time t1 and read at t4, and computes the response. Fails when the reply is
// shorter than a header, is not from a server (mode 4), has no transmit time,
// does not echo `origin`, or says it sent before it received.
Result<Response> ParseReply(std::span<const uint8_t> reply, NtpTime origin, NtpTime t1, NtpTime t4);

}  // namespace telvorn::sntp
