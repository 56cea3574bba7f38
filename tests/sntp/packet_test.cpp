#include "sntp/packet.h"

#include <gtest/gtest.h>

#include <vector>

namespace telvorn::sntp {
namespace {

constexpr NtpTime kU = NtpTime{1} << 24;  // 1/256 s, exact in both forms
constexpr int64_t kUNanos = 3906250;
const NtpTime kBase = FromUnix(1780000000, 0);

std::vector<uint8_t> Reply(const Header& h, size_t size = kHeaderSize) {
  const auto b = EncodeHeader(h);
  std::vector<uint8_t> v(b.begin(), b.end());
  v.resize(size);
  return v;
}

Header ServerHeader(NtpTime origin, NtpTime t2, NtpTime t3) {
  Header h;
  h.mode = 4;
  h.version = 4;
  h.stratum = 2;
  h.rootDelay = 0x00018000;       // 1.5 s
  h.rootDispersion = 0x00004000;  // 0.25 s
  h.referenceTime = kBase - (NtpTime{60} << 32);
  h.originTime = origin;
  h.receiveTime = t2;
  h.transmitTime = t3;
  return h;
}

TEST(Packet, ClientRequestOnTheWire) {
  const auto b = EncodeHeader(ClientRequest(4, 0x0102030405060708));
  EXPECT_EQ(b[0], 0x23);  // leap 0, version 4, mode 3
  EXPECT_EQ(b[3], 0x20);  // precision
  for (size_t i = 0; i < 40; ++i) {
    if (i != 0 && i != 3) {
      EXPECT_EQ(b[i], 0) << "byte " << i;
    }
  }
  EXPECT_EQ(std::vector<uint8_t>(b.begin() + 40, b.end()),
            (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(EncodeHeader(ClientRequest(2, 1))[0], 0x13);

  const Header back = DecodeHeader(b);
  EXPECT_EQ(back.version, 4);
  EXPECT_EQ(back.mode, 3);
  EXPECT_EQ(back.transmitTime, 0x0102030405060708u);
}

TEST(Packet, FixedPointConversions) {
  EXPECT_EQ(ToUnixNanos(0), -kNtpToUnixSeconds * kNanosPerSecond);  // 1900
  EXPECT_EQ(ToUnixNanos(FromUnix(1780000000, 500000000)), 1780000000500000000);
  EXPECT_EQ(DiffNanos(kBase, kBase + kU), -kUNanos);
  // Across the 2036 era boundary the difference is still two seconds.
  EXPECT_EQ(DiffNanos(NtpTime{1} << 32, NtpTime{0xffffffff} << 32), 2 * kNanosPerSecond);
  EXPECT_EQ(ShortToNanos(0x00018000), 1500000000);
  EXPECT_EQ(NanosToFixed(1500000000), (NtpTime{1} << 32) + (NtpTime{1} << 31));
}

TEST(ParseReply, ServerAhead) {
  const NtpTime origin = 0x1122334455667788;
  const NtpTime t1 = kBase;
  const NtpTime t2 = kBase + (NtpTime{10} << 32) + 128 * kU;  // +10.5 s
  const NtpTime t3 = t2 + kU;
  const NtpTime t4 = t1 + 32 * kU;  // 0.125 s later
  auto r = ParseReply(Reply(ServerHeader(origin, t2, t3), 68), origin, t1, t4);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->time, 1780000010500000000 + kUNanos);
  EXPECT_EQ(r->clockOffset, 10439453125);  // (10.5 s + 10.375 s + 1u) / 2
  EXPECT_EQ(r->rtt, 125000000 - kUNanos);
  EXPECT_EQ(r->stratum, 2);
  EXPECT_EQ(r->leap, 0);
  EXPECT_EQ(r->referenceTime, 1779999940000000000);
  EXPECT_EQ(r->rootDelay, 1500000000);
  EXPECT_EQ(r->rootDispersion, 250000000);
  EXPECT_EQ(r->rootDistance, 250000000 + (125000000 - kUNanos + 1500000000) / 2);
  EXPECT_EQ(r->minError, 10375000000 + kUNanos);  // T3 - T4
}

TEST(ParseReply, ServerBehindAndNegativeDelay) {
  const NtpTime origin = 42;
  const NtpTime t1 = kBase;
  const NtpTime t2 = kBase - (NtpTime{2} << 32);
  auto r = ParseReply(Reply(ServerHeader(origin, t2, t2)), origin, t1, t1 + 64 * kU);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->clockOffset, -2125000000);
  EXPECT_EQ(r->rtt, 250000000);
  EXPECT_EQ(r->minError, 2000000000);  // T1 - T2

  // The server claims to have spent longer than the whole exchange: the
  // round trip is clamped to zero.
  r = ParseReply(Reply(ServerHeader(origin, t2, t2 + 2 * kU)), origin, t1, t1 + kU);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->rtt, 0);
}

TEST(ParseReply, RejectedReplies) {
  const NtpTime origin = 0xdeadbeefcafef00d;
  const NtpTime t2 = kBase + kU;
  const Header good = ServerHeader(origin, t2, t2 + kU);
  auto with = [&](auto change) {
    Header h = good;
    change(h);
    return Reply(h);
  };
  const struct {
    const char* name;
    std::vector<uint8_t> reply;
    const char* message;
  } cases[] = {
      {"short", Reply(good, 47), "invalid NTP reply: 47 bytes, want at least 48"},
      {"empty", {}, "invalid NTP reply: 0 bytes, want at least 48"},
      {"client mode", with([](Header& h) { h.mode = 3; }), "invalid NTP reply: mode 3, want 4"},
      {"broadcast mode", with([](Header& h) { h.mode = 5; }), "invalid NTP reply: mode 5, want 4"},
      {"zero transmit", with([](Header& h) { h.transmitTime = 0; }),
       "invalid NTP reply: zero transmit time"},
      {"wrong origin", with([](Header& h) { h.originTime = origin + 1; }),
       "invalid NTP reply: origin time does not match the request"},
      {"transmit before receive", with([&](Header& h) { h.transmitTime = t2 - 1; }),
       "invalid NTP reply: transmit time before receive time"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = ParseReply(c.reply, origin, kBase, kBase + 4 * kU);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), c.message);
  }
  EXPECT_TRUE(ParseReply(Reply(good), origin, kBase, kBase + 4 * kU));
}

TEST(Validate, PlausibilityHeuristics) {
  Response ok;
  ok.stratum = 3;
  ok.time = 1780000000000000000;
  ok.referenceTime = ok.time - 60 * kNanosPerSecond;
  const struct {
    const char* name;
    void (*change)(Response&);
    const char* message;  // nullptr: plausible
  } cases[] = {
      {"as is", [](Response&) {}, nullptr},
      {"kiss of death", [](Response& r) { r.stratum = 0, r.referenceID = 0x52415445; },
       "kiss of death received: RATE"},
      {"stratum 15", [](Response& r) { r.stratum = 15; }, nullptr},
      {"stratum 16", [](Response& r) { r.stratum = 16; }, "invalid stratum 16 in response"},
      {"reference 2^17 s old",
       [](Response& r) { r.referenceTime = r.time - (int64_t{1} << 17) * kNanosPerSecond; },
       nullptr},
      {"reference older than 2^17 s",
       [](Response& r) { r.referenceTime = r.time - (int64_t{1} << 17) * kNanosPerSecond - 1; },
       "reference time is too old"},
      {"dispersion + delay/2 of 16 s",
       [](Response& r) {
         r.rootDispersion = 15 * kNanosPerSecond, r.rootDelay = 2 * kNanosPerSecond;
       },
       nullptr},
      {"dispersion + delay/2 above 16 s",
       [](Response& r) {
         r.rootDispersion = 15 * kNanosPerSecond + 1, r.rootDelay = 2 * kNanosPerSecond;
       },
       "root distance is too large"},
      {"reference after server time", [](Response& r) { r.referenceTime = r.time + 1; },
       "server time is before its reference time"},
      {"leap 1", [](Response& r) { r.leap = 1; }, nullptr},
      {"leap 3", [](Response& r) { r.leap = 3; }, "server clock is not synchronized"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Response r = ok;
    c.change(r);
    const Status v = r.Validate();
    if (c.message == nullptr) {
      EXPECT_TRUE(v) << v.error().message();
    } else {
      ASSERT_FALSE(v);
      EXPECT_EQ(v.error().message(), c.message);
    }
  }
}

}  // namespace
}  // namespace telvorn::sntp
