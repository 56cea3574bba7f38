/*
 * Parses the kernel's IP Virtual Server tables into plain structs and formats addresses back to
 * text. The two readers fetch net/ip_vs_stats or net/ip_vs under a proc root and hand the text to
 * the parsers, which can also be called directly. ParseIPVSBackendStatus walks the table line by
 * line. It remembers the last service line and copies it into each backend listed below it, using
 * ParseIPPort for both service and backend addresses. The first error found stops the parse and is
 * returned instead of a partial list.
 */
#include "kstat/ipvs.h"

#include <arpa/inet.h>
#include <fmt/format.h>

#include <charconv>
#include <cstring>

#include "kstat/text.h"
#include "utils/quote.h"

namespace telvorn::kstat {

namespace {

std::unexpected<Error> ParseFail(std::string msg) {
  return Fail(std::move(msg), ErrorKind::kParse);
}

// Writes one byte per pair of hex digits, so out needs s.size() / 2 bytes; the only caller passes
// exactly eight digits for four bytes.
bool DecodeHex(std::string_view s, uint8_t* out) {
  for (size_t i = 0; i + 1 < s.size(); i += 2) {
    const auto byte = ParseUint64(s.substr(i, 2), 16);
    if (!byte) return false;
    out[i / 2] = static_cast<uint8_t>(*byte);
  }
  return true;
}

}  // namespace

std::string IPAddress::String() const {
  if (len == 4) {
    // By hand: inet_ntop formats IPv4 through sprintf, and every backend
    // sample of every scrape needs this.
    std::string out;
    out.reserve(15);
    for (int i = 0; i < 4; ++i) {
      if (i > 0) out += '.';
      char digits[3];
      out.append(digits, std::to_chars(digits, digits + sizeof digits, bytes[i]).ptr);
    }
    return out;
  }
  char buf[INET6_ADDRSTRLEN];
  // Any length other than 4 or 16, including the 0 of a firewall-mark service, formats as the
  // empty string.
  if (len != 16 || ::inet_ntop(AF_INET6, bytes.data(), buf, sizeof buf) == nullptr) return "";
  return buf;
}

Result<std::pair<IPAddress, uint16_t>> ParseIPPort(std::string_view s) {
  IPAddress ip;
  std::string_view port;
  if (s.size() == 13 && s[8] == ':') {
    ip.len = 4;
    // ParseUint64 on two digits rejects signs and prefixes, so this is strict.
    if (!DecodeHex(s.substr(0, 8), ip.bytes.data())) {
      return ParseFail(fmt::format("invalid IPv4 address in {}", Quote(s)));
    }
    port = s.substr(9);
  } else if (s.size() == 46 && s[0] == '[' && s[40] == ']' && s[41] == ':') {
    char text[40];
    std::memcpy(text, s.data() + 1, 39);
    text[39] = '\0';
    ip.len = 16;
    if (::inet_pton(AF_INET6, text, ip.bytes.data()) != 1) {
      return ParseFail(fmt::format("invalid IPv6 address in {}", Quote(s)));
    }
    port = s.substr(42);
  } else {
    return ParseFail(fmt::format("unexpected IP:Port {}", Quote(s)));
  }
  // In both forms the port must be exactly four hex digits.
  const auto p = port.size() == 4 ? ParseUint64(port, 16) : std::nullopt;
  if (!p) return ParseFail(fmt::format("invalid port in {}", Quote(s)));
  return std::pair{ip, static_cast<uint16_t>(*p)};
}

Result<IPVSStats> ParseIPVSStats(std::string_view text) {
  // Two header lines, then the totals; a fourth piece must follow.
  std::string_view line;
  for (int i = 0; i < 3; ++i) {
    const size_t nl = text.find('\n');
    if (nl == std::string_view::npos) return ParseFail("ip_vs_stats: too few lines");
    line = text.substr(0, nl);
    text.remove_prefix(nl + 1);
  }
  std::string_view f[5];
  if (SplitFields(line, f) != 5) {
    return ParseFail(fmt::format("ip_vs_stats: expected 5 totals in {}", Quote(line)));
  }
  uint64_t v[5];
  for (int i = 0; i < 5; ++i) {
    const auto n = ParseUint64(f[i], 16);
    if (!n) return ParseFail(fmt::format("ip_vs_stats: invalid total {}", Quote(f[i])));
    v[i] = *n;
  }
  return IPVSStats{v[0], v[1], v[2], v[3], v[4]};
}

Result<std::vector<IPVSBackendStatus>> ParseIPVSBackendStatus(std::string_view text) {
  std::vector<IPVSBackendStatus> out;
  IPVSBackendStatus service;  // the backend fields stay zero here
  // Backends under a service of an unsupported protocol (SCTP) are skipped:
  // the labels of the service above it would misattribute them.
  bool skipping = false;
  std::optional<Error> err;
  ForEachLine(text, [&](std::string_view line) {
    if (err) return;
    std::string_view f[6];
    const size_t n = SplitFields(line, f);
    if (n == 0) return;
    // Header lines are recognised by their first words and skipped.
    if (f[0] == "IP" || f[0] == "Prot" || (n > 1 && f[1] == "RemoteAddress:Port")) return;
    if (f[0] == "TCP" || f[0] == "UDP" || f[0] == "FWM") {
      if (n < 2) {
        err = Error(fmt::format("ip_vs: service line without address {}", Quote(line)),
                    ErrorKind::kParse);
        return;
      }
      service = IPVSBackendStatus{};
      service.Proto = std::string(f[0]);
      skipping = false;
      if (f[0] == "FWM") {
        service.LocalMark = std::string(f[1]);
        return;
      }
      auto addr = ParseIPPort(f[1]);
      if (!addr) {
        err = addr.error();
        return;
      }
      service.LocalAddress = addr->first;
      service.LocalPort = addr->second;
      return;
    }
    if (f[0] != "->") {
      // Another protocol's service line starts a block we cannot label.
      if (n > 1 && ParseIPPort(f[1])) skipping = true;
      return;
    }
    // A backend line needs an address, a forwarding method, a weight, an active count and an
    // inactive count; shorter lines are ignored without error. Backends listed before any service
    // line copy a default service with an empty Proto.
    if (n < 6 || skipping) return;
    auto addr = ParseIPPort(f[1]);
    if (!addr) {
      err = addr.error();
      return;
    }
    const auto weight = ParseUint64(f[3]);
    const auto active = ParseUint64(f[4]);
    const auto inactive = ParseUint64(f[5]);
    if (!weight || !active || !inactive) {
      err = Error(fmt::format("ip_vs: invalid backend counters in {}", Quote(line)),
                  ErrorKind::kParse);
      return;
    }
    // The backend starts as a copy of the current service, so its local address, port, mark and
    // protocol come from the service line above it.
    IPVSBackendStatus& b = out.emplace_back(service);
    b.RemoteAddress = addr->first;
    b.RemotePort = addr->second;
    b.Weight = *weight;
    b.ActiveConn = *active;
    b.InactConn = *inactive;
  });
  if (err) return std::unexpected(*err);
  return out;
}

Result<IPVSStats> ReadIPVSStats(const FS& proc) {
  auto text = ReadFileView(proc.Path("net/ip_vs_stats"));
  if (!text) return std::unexpected(text.error());
  return ParseIPVSStats(*text);
}

Result<std::vector<IPVSBackendStatus>> ReadIPVSBackendStatus(const FS& proc) {
  auto text = ReadFileView(proc.Path("net/ip_vs"));
  if (!text) return std::unexpected(text.error());
  return ParseIPVSBackendStatus(*text);
}

}  // namespace telvorn::kstat
