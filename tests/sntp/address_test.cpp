/*
 * Checks ParseServerAddress on host, host:port and bracketed IPv6 forms with a default port of
 * 123, and the error text for each way an address is rejected.
 */
#include "sntp/address.h"

#include <gtest/gtest.h>

namespace telvorn::sntp {
namespace {

TEST(ParseServerAddress, Forms) {
  const struct {
    const char* server;
    const char* host;
    int port;
    const char* joined;
  } cases[] = {
      {"127.0.0.1", "127.0.0.1", 123, "127.0.0.1:123"},
      {"localhost", "localhost", 123, "localhost:123"},
      {"127.0.0.1:1123", "127.0.0.1", 1123, "127.0.0.1:1123"},  // its own port wins
      {"::1", "::1", 123, "[::1]:123"},
      {"fe80::1:2", "fe80::1:2", 123, "[fe80::1:2]:123"},  // not host:port
      {"[::1]", "::1", 123, "[::1]:123"},
      {"[::1]:4123", "::1", 4123, "[::1]:4123"},
      {"[127.0.0.1]:65535", "127.0.0.1", 65535, "127.0.0.1:65535"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.server);
    auto a = ParseServerAddress(c.server, 123);
    ASSERT_TRUE(a) << a.error().message();
    EXPECT_EQ(a->host, c.host);
    EXPECT_EQ(a->port, c.port);
    EXPECT_EQ(a->String(), c.joined);
  }
}

TEST(ParseServerAddress, Errors) {
  const struct {
    const char* server;
    int port;
    const char* message;
  } cases[] = {
      {"", 123, "address \"\": empty NTP server address"},
      {"[::1", 123, "address \"[::1\": missing ']' in address"},
      {"[::1]123", 123, "address \"[::1]123\": unexpected text after ']' in address"},
      {"[::1]x:123", 123, "address \"[::1]x:123\": unexpected text after ']' in address"},
      {"[::1]:", 123, "address \"[::1]:\": invalid port \"\""},
      {"host:ntp", 123, "address \"host:ntp\": invalid port \"ntp\""},
      {"host:65536", 123, "address \"host:65536\": invalid port \"65536\""},
      {"host:0", 123, "address \"host:0\": invalid port \"0\""},
      {":123", 123, "address \":123\": missing host in address"},
      {"[]:123", 123, "address \"[]:123\": missing host in address"},
      {"127.0.0.1", 0, "address \"127.0.0.1\": invalid port \"0\""},
      {"127.0.0.1", 70000, "address \"127.0.0.1\": invalid port \"70000\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.server);
    // Ports must lie in 1 to 65535, whether written in the address or passed as the default. Every
    // failure is of kind kInvalid and quotes the address given.
    auto a = ParseServerAddress(c.server, c.port);
    ASSERT_FALSE(a);
    EXPECT_EQ(a.error().message(), c.message);
    EXPECT_TRUE(a.error().Is(ErrorKind::kInvalid));
  }
}

}  // namespace
}  // namespace telvorn::sntp
