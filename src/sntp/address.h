#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "utils/error.h"

namespace telvorn::sntp {

// Where one query goes: a host (name or IP literal, IPv6 without brackets)
// and a UDP port.
struct ServerAddress {
  std::string host;
  uint16_t port;

  // "host:port", with an IPv6 host in brackets.
  std::string String() const;
};

// Joins a server text with the default `port`. The text may carry its own
// port ("host:123", "[::1]:123"), which wins; a text with two or more colons
// outside brackets is a bare IPv6 literal. Fails on an empty text, a '['
// without its ']', anything but ":port" after the ']', and a port that is not
// a decimal number from 1 to 65535.
Result<ServerAddress> ParseServerAddress(std::string_view server, int port);

}  // namespace telvorn::sntp
