/*
 * Encodes and decodes the 48-byte NTP header in big-endian order and turns a server's reply into a
 * Response. ParseReply checks the reply's form and that it echoes the client's random origin. It
 * then derives the offset, round-trip time and error bounds from four timestamps: t1 (client
 * sent), t2 (server received), t3 (server sent) and t4 (client read). Validate is a separate step
 * that applies the trust heuristics to a computed Response; ParseReply does not call it.
 */
#include "sntp/packet.h"

#include <fmt/format.h>

#include <algorithm>

namespace telvorn::sntp {

namespace {

constexpr uint8_t kModeClient = 3;
constexpr uint8_t kModeServer = 4;
constexpr uint8_t kLeapNotInSync = 3;
constexpr uint8_t kMaxStratum = 15;
constexpr int64_t kMaxRefAge = int64_t{1} << 17;  // seconds
constexpr int64_t kMaxDispersion = 16;            // seconds

void Put32(uint8_t* p, uint32_t v) {
  // The most significant byte goes first: Put32(p, 0x01020304) writes 01 02 03 04.
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}
void Put64(uint8_t* p, uint64_t v) {
  Put32(p, static_cast<uint32_t>(v >> 32));
  Put32(p + 4, static_cast<uint32_t>(v));
}
uint32_t Get32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}
uint64_t Get64(const uint8_t* p) { return uint64_t{Get32(p)} << 32 | Get32(p + 4); }

// A kiss code is four ASCII letters in the reference identifier.
std::string KissCode(uint32_t id) {
  std::string s;
  for (int shift = 24; shift >= 0; shift -= 8) {
    const char c = static_cast<char>((id >> shift) & 0xff);
    // A byte outside printable ASCII means the identifier is not a kiss code, so the whole value
    // is shown as eight hex digits instead.
    if (c < 0x20 || c > 0x7e) return fmt::format("0x{:08x}", id);
    s += c;
  }
  return s;
}

Error InvalidReply(std::string why) {
  return Error("invalid NTP reply: " + why, ErrorKind::kInvalid);
}

}  // namespace

std::array<uint8_t, kHeaderSize> EncodeHeader(const Header& h) {
  std::array<uint8_t, kHeaderSize> b{};
  // Each field is masked to its bit width so that an out-of-range value cannot spill into its
  // neighbour; leap 0, version 4 and mode 3 give 0x23.
  b[0] = static_cast<uint8_t>((h.leap & 3) << 6 | (h.version & 7) << 3 | (h.mode & 7));
  b[1] = h.stratum;
  b[2] = static_cast<uint8_t>(h.poll);
  b[3] = static_cast<uint8_t>(h.precision);
  Put32(&b[4], h.rootDelay);
  Put32(&b[8], h.rootDispersion);
  Put32(&b[12], h.referenceID);
  Put64(&b[16], h.referenceTime);
  Put64(&b[24], h.originTime);
  Put64(&b[32], h.receiveTime);
  Put64(&b[40], h.transmitTime);
  return b;
}

Header DecodeHeader(std::span<const uint8_t> b) {
  Header h;
  h.leap = b[0] >> 6;
  h.version = (b[0] >> 3) & 7;
  h.mode = b[0] & 7;
  h.stratum = b[1];
  // The poll and precision bytes are signed exponents, so they are reinterpreted as int8.
  h.poll = static_cast<int8_t>(b[2]);
  h.precision = static_cast<int8_t>(b[3]);
  h.rootDelay = Get32(&b[4]);
  h.rootDispersion = Get32(&b[8]);
  h.referenceID = Get32(&b[12]);
  h.referenceTime = Get64(&b[16]);
  h.originTime = Get64(&b[24]);
  h.receiveTime = Get64(&b[32]);
  h.transmitTime = Get64(&b[40]);
  return h;
}

Header ClientRequest(int version, NtpTime transmit) {
  Header h;
  h.version = static_cast<uint8_t>(version);
  h.mode = kModeClient;
  h.precision = 0x20;
  h.transmitTime = transmit;
  return h;
}

Result<Response> ParseReply(std::span<const uint8_t> reply, NtpTime origin, NtpTime t1,
                            NtpTime t4) {
  if (reply.size() < kHeaderSize) {
    return std::unexpected(
        InvalidReply(fmt::format("{} bytes, want at least {}", reply.size(), kHeaderSize)));
  }
  const Header h = DecodeHeader(reply);
  if (h.mode != kModeServer) {
    return std::unexpected(InvalidReply(fmt::format("mode {}, want {}", h.mode, kModeServer)));
  }
  if (h.transmitTime == 0) return std::unexpected(InvalidReply("zero transmit time"));
  // Requiring the origin to equal this request's random transmit time ties the reply to this
  // particular request.
  if (h.originTime != origin) {
    return std::unexpected(InvalidReply("origin time does not match the request"));
  }
  const NtpTime t2 = h.receiveTime;
  const NtpTime t3 = h.transmitTime;
  // DiffNanos works modulo 2^64, so this comparison stays right even when t2 and t3 lie on
  // opposite sides of an era boundary.
  if (DiffNanos(t3, t2) < 0) {
    return std::unexpected(InvalidReply("transmit time before receive time"));
  }

  Response r;
  r.time = ToUnixNanos(t3);
  // The offset is the mean of the two one-way differences. With t1=0, t2=110, t3=111 and t4=21
  // (ms), it is (110 + 90) / 2 = 100 ms.
  r.clockOffset = (DiffNanos(t2, t1) + DiffNanos(t3, t4)) / 2;
  // The round trip is the local span minus the server's holding time: 21 - 1 = 20 ms in the
  // example above, clamped at zero.
  r.rtt = std::max<int64_t>(DiffNanos(t4, t1) - DiffNanos(t3, t2), 0);
  r.stratum = h.stratum;
  r.leap = h.leap;
  r.referenceID = h.referenceID;
  r.referenceTime = ToUnixNanos(h.referenceTime);
  r.rootDelay = ShortToNanos(h.rootDelay);
  r.rootDispersion = ShortToNanos(h.rootDispersion);
  // The root distance is the dispersion plus half of the sum of this exchange's round trip and the
  // root delay.
  r.rootDistance = r.rootDispersion + (r.rtt + r.rootDelay) / 2;
  // The result is positive only when the client's send time is after the server's receive time, or
  // the server's send time is after the client's read time; otherwise it is 0.
  r.minError = std::max({DiffNanos(t1, t2), DiffNanos(t3, t4), int64_t{0}});
  return r;
}

Status Response::Validate() const {
  if (stratum == 0) {
    return Fail(fmt::format("kiss of death received: {}", KissCode(referenceID)),
                ErrorKind::kInvalid);
  }
  if (stratum > kMaxStratum) {
    return Fail(fmt::format("invalid stratum {} in response", stratum), ErrorKind::kInvalid);
  }
  // Ages are compared in nanoseconds, and 2^17 s is about 36.4 hours.
  if (time - referenceTime > kMaxRefAge * kNanosPerSecond) {
    return Fail("reference time is too old", ErrorKind::kInvalid);
  }
  // Unlike rootDistance, this bound leaves out the exchange's own round trip.
  if (rootDispersion + rootDelay / 2 > kMaxDispersion * kNanosPerSecond) {
    return Fail("root distance is too large", ErrorKind::kInvalid);
  }
  if (time < referenceTime) {
    return Fail("server time is before its reference time", ErrorKind::kInvalid);
  }
  if (leap == kLeapNotInSync) {
    return Fail("server clock is not synchronized", ErrorKind::kInvalid);
  }
  return {};
}

}  // namespace telvorn::sntp
