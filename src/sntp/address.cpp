/*
 * Splits an NTP server text into host and port. A bracketed host may be followed by ":port", a
 * text with exactly one colon is split at that colon, and any other text is taken whole as the
 * host. The port always passes PortNumber, whether it comes from the text or from the default, so
 * both follow the same decimal 1 to 65535 rule.
 */
#include "sntp/address.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>

#include "utils/parse.h"
#include "utils/quote.h"

namespace telvorn::sntp {

namespace {

Result<uint16_t> PortNumber(std::string_view text, std::string_view server) {
  const bool digits = !text.empty() && std::all_of(text.begin(), text.end(),
                                                   [](char c) { return c >= '0' && c <= '9'; });
  // Only plain decimal digits reach ParseUint64, so signs, spaces and hex forms are rejected
  // before parsing, and an empty text fails too.
  const std::optional<uint64_t> n = digits ? ParseUint64(text, 10) : std::nullopt;
  // Zero and anything above 65535 fail, for example "65536"; the range check comes before the
  // cast, so the uint16 cannot wrap.
  if (!n || *n < 1 || *n > 65535) {
    return Fail(fmt::format("address {}: invalid port {}", Quote(server), Quote(text)),
                ErrorKind::kInvalid);
  }
  return static_cast<uint16_t>(*n);
}

}  // namespace

std::string ServerAddress::String() const {
  // A colon in the host can only come from a bracketed or bare IPv6 literal, so for example host
  // "::1" with port 123 gives "[::1]:123".
  if (host.find(':') != std::string::npos) return fmt::format("[{}]:{}", host, port);
  return fmt::format("{}:{}", host, port);
}

Result<ServerAddress> ParseServerAddress(std::string_view server, int port) {
  auto invalid = [&](std::string_view why) {
    return Fail(fmt::format("address {}: {}", Quote(server), why), ErrorKind::kInvalid);
  };
  if (server.empty()) return invalid("empty NTP server address");

  std::string_view host = server;
  std::string_view own_port;
  bool has_own_port = false;
  if (server.front() == '[') {
    const size_t close = server.find(']');
    if (close == std::string_view::npos) return invalid("missing ']' in address");
    // For "[::1]:123", close is 4, host becomes "::1" and rest is ":123"; "[]" leaves an empty
    // host, which is rejected below.
    host = server.substr(1, close - 1);
    const std::string_view rest = server.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return invalid("unexpected text after ']' in address");
      // A lone ":" after the bracket leaves an empty port text, which PortNumber rejects.
      own_port = rest.substr(1);
      has_own_port = true;
    }
  } else if (std::count(server.begin(), server.end(), ':') == 1) {
    const size_t colon = server.find(':');
    host = server.substr(0, colon);
    own_port = server.substr(colon + 1);
    has_own_port = true;
  }
  // Two or more colons outside brackets: a bare IPv6 literal, taken whole.

  if (host.empty()) return invalid("missing host in address");
  ServerAddress addr{std::string(host), 0};
  if (has_own_port) {
    auto p = PortNumber(own_port, server);
    if (!p) return std::unexpected(p.error());
    addr.port = *p;
  } else {
    // The default port is turned into text so that it passes the same checks, so for example a
    // default of 0 or 70000 fails.
    auto p = PortNumber(std::to_string(port), server);
    if (!p) return std::unexpected(p.error());
    addr.port = *p;
  }
  return addr;
}

}  // namespace telvorn::sntp
