#include "sntp/client.h"

#include <gtest/gtest.h>

#include <string>

#include "sntp/fake_server.h"

namespace telvorn::sntp {
namespace {

using testing::Bytes;
using testing::FakeServer;
using testing::GoodReply;

QueryOptions Opts(int port, int ttl = 0) {
  return QueryOptions{
      .timeout = std::chrono::milliseconds(500), .version = 4, .ttl = ttl, .port = port};
}

TEST(Query, ExchangeWithAServer) {
  // The server's clock runs 10 s ahead of ours.
  FakeServer server([](std::span<const uint8_t> req) {
    Header h = GoodReply(DecodeHeader(req));
    h.receiveTime += NtpTime{10} << 32;
    h.transmitTime = h.receiveTime;
    h.referenceTime += NtpTime{10} << 32;
    return Bytes(h);
  });
  auto r = Query("127.0.0.1", Opts(server.port(), 1));
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_NEAR(static_cast<double>(r->clockOffset) / 1e9, 10.0, 0.05);
  EXPECT_GE(r->rtt, 0);
  EXPECT_LT(r->rtt, 500000000);
  EXPECT_EQ(r->stratum, 2);
  EXPECT_EQ(r->rootDelay, 31250000);
  EXPECT_EQ(r->rootDispersion, 15625000);
  EXPECT_TRUE(r->Validate());

  // The request: 48 bytes, client mode, the asked version, precision 0x20,
  // nothing but a random transmit time, and the time-to-live we set.
  auto again = Query("127.0.0.1", Opts(server.port(), 3));
  ASSERT_TRUE(again) << again.error().message();
  const auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 2u);
  for (const auto& req : reqs) {
    ASSERT_EQ(req.size(), kHeaderSize);
    EXPECT_EQ(req[0], 0x23);
    EXPECT_EQ(req[3], 0x20);
    for (size_t i = 1; i < 40; ++i) {
      if (i != 3) {
        EXPECT_EQ(req[i], 0) << "byte " << i;
      }
    }
  }
  EXPECT_NE(DecodeHeader(reqs[0]).transmitTime, DecodeHeader(reqs[1]).transmitTime);
  EXPECT_EQ(server.ttls(), (std::vector<int>{1, 3}));
}

TEST(Query, ProtocolVersionAndOwnPort) {
  FakeServer server(
      [](std::span<const uint8_t> req) { return Bytes(GoodReply(DecodeHeader(req))); });
  QueryOptions o = Opts(1);  // the address's own port wins over this one
  o.version = 3;
  auto r = Query("127.0.0.1:" + std::to_string(server.port()), o);
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0][0], 0x1b);  // leap 0, version 3, mode 3
}

TEST(Query, BadRepliesFail) {
  const struct {
    const char* name;
    FakeServer::Responder respond;
    const char* message;
  } cases[] = {
      {"short reply",
       [](std::span<const uint8_t> req) {
         auto b = Bytes(GoodReply(DecodeHeader(req)));
         b.resize(40);
         return b;
       },
       "invalid NTP reply: 40 bytes, want at least 48"},
      {"wrong mode",
       [](std::span<const uint8_t> req) {
         Header h = GoodReply(DecodeHeader(req));
         h.mode = 3;
         return Bytes(h);
       },
       "invalid NTP reply: mode 3, want 4"},
      {"zero transmit time",
       [](std::span<const uint8_t> req) {
         Header h = GoodReply(DecodeHeader(req));
         h.receiveTime = 0;
         h.transmitTime = 0;
         return Bytes(h);
       },
       "invalid NTP reply: zero transmit time"},
      {"wrong origin",
       [](std::span<const uint8_t> req) {
         Header h = GoodReply(DecodeHeader(req));
         h.originTime ^= 1;
         return Bytes(h);
       },
       "invalid NTP reply: origin time does not match the request"},
      {"transmit before receive",
       [](std::span<const uint8_t> req) {
         Header h = GoodReply(DecodeHeader(req));
         h.transmitTime = h.receiveTime - 1;
         return Bytes(h);
       },
       "invalid NTP reply: transmit time before receive time"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeServer server(c.respond);
    auto r = Query("127.0.0.1", Opts(server.port()));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), c.message);
  }
}

TEST(Query, NoReply) {
  // Nothing listening: the refusal ends the exchange, not the deadline.
  const int unused = testing::UnusedPort();
  auto r = Query("127.0.0.1", Opts(unused));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "read udp 127.0.0.1:" + std::to_string(unused) + ": connection refused");

  FakeServer silent([](std::span<const uint8_t>) { return std::nullopt; });
  QueryOptions o = Opts(silent.port());
  o.timeout = std::chrono::milliseconds(100);
  r = Query("127.0.0.1", o);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(ErrorKind::kTimeout));
  EXPECT_EQ(r.error().message(),
            "read udp 127.0.0.1:" + std::to_string(silent.port()) + ": i/o timeout");
}

TEST(Query, AddressErrorsComeFirst) {
  auto r = Query("[::1", Opts(123));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "address \"[::1\": missing ']' in address");
}

}  // namespace
}  // namespace telvorn::sntp
