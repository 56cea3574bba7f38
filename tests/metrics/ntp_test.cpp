/*
 * Tests the NTP collector: the order of its configuration checks, its defaults, and the eight
 * gauges it sends from one fake SNTP reply or from a local chronyd. A refused port makes Collect
 * fail and send nothing. Each accepted collector logs a deprecation warning, read back through
 * CapturedLog. ntpSanity judges replies against the config's distance and offset limits, and a
 * LeapSecondMidnight passed across calls remembers an announced leap second, which widens the
 * tolerance near that midnight.
 */
#include "metrics/ntp.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "sntp/chronyd.h"
#include "sntp/fake_server.h"

namespace telvorn::metrics {
namespace {

using sntp::DecodeHeader;
using sntp::Header;
using sntp::testing::Bytes;
using sntp::testing::FakeServer;
using sntp::testing::GoodReply;

// Keeps the samples in order; Value returns the first sample with that name, or records a test
// failure and returns -1 when there is none.
struct Recorder : SampleSink {
  std::vector<expo::Sample> samples;
  void Send(expo::Sample s) override { samples.push_back(std::move(s)); }
  double Value(std::string_view name) const {
    for (const auto& s : samples) {
      if (s.desc().name() == name) return s.value();
    }
    ADD_FAILURE() << "no sample " << name;
    return -1;
  }
};

// A logger whose lines the test can read back.
struct CapturedLog {
  // buf and size are declared before f because members are initialised in order and open_memstream
  // needs their addresses; f in turn comes before logger.
  char* buf = nullptr;
  size_t size = 0;
  std::FILE* f = open_memstream(&buf, &size);
  std::shared_ptr<logger::StructuredLogger> logger = std::make_shared<logger::StructuredLogger>(f);
  // Closing the stream flushes it and last updates buf, which only then can be freed.
  ~CapturedLog() {
    std::fclose(f);
    std::free(buf);
  }
  std::string Text() {
    // The flush brings buf and size up to date with what the logger has written so far.
    std::fflush(f);
    return std::string(buf, size);
  }
};

// Default config except for the port, which points the collector at a test server on loopback.
std::shared_ptr<const NTPConfig> ConfigFor(int port) {
  auto c = std::make_shared<NTPConfig>();
  c->ServerPort = port;
  return c;
}

TEST(NTPConfig, Validation) {
  const struct {
    const char* name;
    void (*change)(NTPConfig&);
    const char* message;  // nullptr: accepted
  } cases[] = {
      {"defaults", [](NTPConfig&) {}, nullptr},
      {"other IPv4 loopback", [](NTPConfig& c) { c.Server = "127.1.2.3"; }, nullptr},
      {"IPv6 loopback", [](NTPConfig& c) { c.Server = "::1"; }, nullptr},
      {"IPv4-mapped loopback", [](NTPConfig& c) { c.Server = "::ffff:127.0.0.1"; }, nullptr},
      {"non-loopback", [](NTPConfig& c) { c.Server = "192.0.2.1"; },
       "only IP address of local NTP server is valid for NTP server"},
      {"bracketed IPv6", [](NTPConfig& c) { c.Server = "[::1]"; },
       "only IP address of local NTP server is valid for NTP server"},
      {"host name", [](NTPConfig& c) { c.Server = "localhost"; },
       "only IP address of local NTP server is valid for NTP server"},
      {"with a port", [](NTPConfig& c) { c.Server = "127.0.0.1:123"; },
       "only IP address of local NTP server is valid for NTP server"},
      {"any address when local",
       [](NTPConfig& c) { c.Server = "192.0.2.1", c.ServerIsLocal = true; }, nullptr},
      {"version 2", [](NTPConfig& c) { c.ProtocolVersion = 2; }, nullptr},
      {"version 5", [](NTPConfig& c) { c.ProtocolVersion = 5; },
       "invalid NTP protocol version 5; must be 2, 3, or 4"},
      {"version 1", [](NTPConfig& c) { c.ProtocolVersion = 1; },
       "invalid NTP protocol version 1; must be 2, 3, or 4"},
      {"tolerance 0", [](NTPConfig& c) { c.OffsetTolerance = {}; }, nullptr},
      {"negative tolerance", [](NTPConfig& c) { c.OffsetTolerance = std::chrono::nanoseconds(-1); },
       "offset tolerance must be non-negative"},
      {"port 0", [](NTPConfig& c) { c.ServerPort = 0; },
       "invalid NTP port number 0; must be between 1 and 65535 inclusive"},
      {"port 65535", [](NTPConfig& c) { c.ServerPort = 65535; }, nullptr},
      {"port 65536", [](NTPConfig& c) { c.ServerPort = 65536; },
       "invalid NTP port number 65536; must be between 1 and 65535 inclusive"},
      {"server checked before version",
       [](NTPConfig& c) { c.Server = "10.0.0.1", c.ProtocolVersion = 9, c.ServerPort = 0; },
       "only IP address of local NTP server is valid for NTP server"},
      {"version checked before port", [](NTPConfig& c) { c.ProtocolVersion = 9, c.ServerPort = 0; },
       "invalid NTP protocol version 9; must be 2, 3, or 4"},
  };
  // Each case starts from defaults and changes only its fields; the last two cases, which break
  // several checks at once, show the order: server, then version, then port.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto config = std::make_shared<NTPConfig>();
    c.change(*config);
    CapturedLog log;
    auto made = NTPCollector::NewNTPCollector(log.logger, config);
    // Only an accepted config builds a collector, and only then is the deprecation warning logged.
    if (c.message == nullptr) {
      EXPECT_TRUE(made) << made.error().message();
      EXPECT_NE(log.Text().find(" WARN NTP collector is deprecated and may be removed in future "
                                "versions.\n"),
                std::string::npos)
          << log.Text();
    } else {
      ASSERT_FALSE(made);
      EXPECT_EQ(made.error().message(), c.message);
      EXPECT_EQ(log.Text(), "");  // no warning for a collector that is not built
    }
  }
}

TEST(NTPConfig, Defaults) {
  const NTPConfig c;
  EXPECT_EQ(c.Server, "127.0.0.1");
  EXPECT_EQ(c.ServerPort, 123);
  EXPECT_EQ(c.ProtocolVersion, 4);
  EXPECT_FALSE(c.ServerIsLocal);
  EXPECT_EQ(c.IPTTL, 1);
  EXPECT_EQ(c.MaxDistance.count(), 3466080000);
  EXPECT_EQ(c.OffsetTolerance.count(), 1000000);
}

TEST(NTPCollector, EightSamplesFromAServer) {
  FakeServer server([](std::span<const uint8_t> req) {
    Header h = GoodReply(DecodeHeader(req));
    h.stratum = 3;
    h.rootDelay = 0x00008000;       // 0.5 s
    h.rootDispersion = 0x00000800;  // 1/32 s
    // Unix second 1780000000 plus the constant sits in the high 32 bits, and the fraction
    // 0x80000000 is half a second, so the collector reports 1780000000.5.
    h.referenceTime = (sntp::NtpTime{1780000000 + 2208988800} << 32) | 0x80000000;
    return Bytes(h);
  });
  CapturedLog log;
  auto c = NTPCollector::NewNTPCollector(log.logger, ConfigFor(server.port()));
  ASSERT_TRUE(c) << c.error().message();
  Recorder rec;
  const Status s = (*c)->Collect(rec);
  ASSERT_TRUE(s) << s.error().message();

  const std::vector<std::string> names = {"node_ntp_stratum",
                                          "node_ntp_leap",
                                          "node_ntp_rtt_seconds",
                                          "node_ntp_offset_seconds",
                                          "node_ntp_reference_timestamp_seconds",
                                          "node_ntp_root_delay_seconds",
                                          "node_ntp_root_dispersion_seconds",
                                          "node_ntp_sanity"};
  // Exactly eight samples, in this order, all gauges.
  ASSERT_EQ(rec.samples.size(), names.size());
  for (size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(rec.samples[i].desc().name(), names[i]);
    EXPECT_EQ(rec.samples[i].type(), ValueType::kGauge);
  }
  EXPECT_EQ(rec.Value("node_ntp_stratum"), 3);
  EXPECT_EQ(rec.Value("node_ntp_leap"), 0);
  EXPECT_GE(rec.Value("node_ntp_rtt_seconds"), 0);
  EXPECT_LT(rec.Value("node_ntp_rtt_seconds"), 1);
  EXPECT_NEAR(rec.Value("node_ntp_offset_seconds"), 0, 0.05);
  EXPECT_EQ(rec.Value("node_ntp_reference_timestamp_seconds"), 1780000000.5);
  EXPECT_EQ(rec.Value("node_ntp_root_delay_seconds"), 0.5);
  EXPECT_EQ(rec.Value("node_ntp_root_dispersion_seconds"), 0.03125);
  EXPECT_EQ(server.ttls(), std::vector<int>{1});  // the configured IPTTL
}

// Replies that fail plausibility still give all eight samples; only node_ntp_sanity drops to 0.
TEST(NTPCollector, ImplausibleRepliesStillReport) {
  const struct {
    const char* name;
    void (*change)(Header&);
    const char* family;
    double want;
  } cases[] = {
      {"as is", [](Header&) {}, "node_ntp_sanity", 1},
      {"kiss of death", [](Header& h) { h.stratum = 0; }, "node_ntp_stratum", 0},
      {"leap 3", [](Header& h) { h.leap = 3; }, "node_ntp_leap", 3},
      {"zero reference time", [](Header& h) { h.referenceTime = 0; },
       "node_ntp_reference_timestamp_seconds", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeServer server([&c](std::span<const uint8_t> req) {
      Header h = GoodReply(DecodeHeader(req));
      c.change(h);
      return Bytes(h);
    });
    CapturedLog log;
    auto col = NTPCollector::NewNTPCollector(log.logger, ConfigFor(server.port()));
    Recorder rec;
    const Status s = (*col)->Collect(rec);
    ASSERT_TRUE(s) << s.error().message();
    ASSERT_EQ(rec.samples.size(), 8u);
    EXPECT_EQ(rec.Value(c.family), c.want);
    // Only the unchanged reply passes the sanity rule.
    EXPECT_EQ(rec.Value("node_ntp_sanity"), std::string_view(c.name) == "as is" ? 1 : 0);
  }
}

TEST(NTPCollector, NoServerSendsNothing) {
  // No server listens on this port, so the request is refused.
  const int unused = sntp::testing::UnusedPort();
  CapturedLog log;
  auto c = NTPCollector::NewNTPCollector(log.logger, ConfigFor(unused));
  ASSERT_TRUE(c);
  // Taken after construction, so the later comparison shows that Collect itself logs nothing.
  const std::string before = log.Text();
  Recorder rec;
  const Status s = (*c)->Collect(rec);
  ASSERT_FALSE(s);
  // Refused at once rather than waiting out the one-second deadline.
  EXPECT_EQ(s.error().message(), "couldn't get SNTP reply from 127.0.0.1: read udp 127.0.0.1:" +
                                     std::to_string(unused) + ": connection refused");
  EXPECT_TRUE(rec.samples.empty());
  EXPECT_EQ(log.Text(), before);  // nothing logged beyond the warning

  // Through the wrapper the error is dropped.
  NTPCollectorWrapper w(*c);
  w.Collect(rec);
  EXPECT_TRUE(rec.samples.empty());
}

TEST(NTPCollector, RealServer) {
  sntp::testing::Chronyd chronyd;
  ASSERT_EQ(chronyd.Start(), "");
  CapturedLog log;
  auto c = NTPCollector::NewNTPCollector(log.logger, ConfigFor(chronyd.port()));
  ASSERT_TRUE(c);
  Recorder rec;
  const Status s = (*c)->Collect(rec);
  ASSERT_TRUE(s) << s.error().message();
  ASSERT_EQ(rec.samples.size(), 8u);
  EXPECT_EQ(rec.Value("node_ntp_stratum"), sntp::testing::Chronyd::kStratum);
  EXPECT_EQ(rec.Value("node_ntp_leap"), 0);
  EXPECT_NEAR(rec.Value("node_ntp_offset_seconds"), 0, 0.05);
  // The reference time comes from the live clock, so it is only bounded from below.
  EXPECT_GT(rec.Value("node_ntp_reference_timestamp_seconds"), 1.7e9);
  EXPECT_EQ(rec.Value("node_ntp_sanity"), 1);
}

// The sanity rule on injected replies: a reply that passes every check,
// 23:00 UTC on 2026-06-30.
sntp::Response SaneReply() {
  // Stratum 2 with the reference time one minute before the reply time, all times in nanoseconds;
  // every other field keeps its default.
  sntp::Response r;
  r.stratum = 2;
  r.time = int64_t{1782860400} * 1000000000;  // 2026-06-30T23:00:00Z
  r.referenceTime = r.time - int64_t{60} * 1000000000;
  return r;
}

TEST(NTPSanity, Limits) {
  const NTPConfig config;
  const struct {
    const char* name;
    void (*change)(sntp::Response&);
    bool sane;
  } cases[] = {
      {"as is", [](sntp::Response&) {}, true},
      {"root distance at MaxDistance", [](sntp::Response& r) { r.rootDistance = 3466080000; },
       true},
      {"root distance 1 ns more", [](sntp::Response& r) { r.rootDistance = 3466080001; }, false},
      {"min error at tolerance", [](sntp::Response& r) { r.minError = 1000000; }, true},
      {"min error 1 ns more", [](sntp::Response& r) { r.minError = 1000001; }, false},
      {"implausible: stratum 16", [](sntp::Response& r) { r.stratum = 16; }, false},
      {"implausible: leap 3", [](sntp::Response& r) { r.leap = 3; }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh LeapSecondMidnight per case keeps any leap remembered by one case from widening the
    // tolerance in the next.
    LeapSecondMidnight leap;
    sntp::Response r = SaneReply();
    c.change(r);
    EXPECT_EQ(ntpSanity(r, config, leap), c.sane);
  }
}

TEST(NTPSanity, LeapSecondWindow) {
  const NTPConfig config;
  constexpr int64_t kHour = int64_t{3600} * 1000000000;
  // One hour after SaneReply's time.
  const int64_t midnight = SaneReply().time + kHour;  // 2026-07-01T00:00:00Z
  LeapSecondMidnight leap;

  sntp::Response late = SaneReply();
  late.minError = 1500000;  // 1.5 ms: beyond 1 ms, within 1 ms + 1 s
  late.time = midnight + kHour / 2;
  late.referenceTime = late.time - kHour;
  // With no leap remembered, the 1.5 ms error is over the 1 ms tolerance.
  EXPECT_FALSE(ntpSanity(late, config, leap)) << "no leap second announced yet";

  sntp::Response announce = SaneReply();
  // leap = 1 announces an inserted second, and ntpSanity records the coming midnight in leap.
  announce.leap = 1;
  EXPECT_TRUE(ntpSanity(announce, config, leap));

  // The same reply now passes, because near the remembered midnight the tolerance grows by one
  // second.
  EXPECT_TRUE(ntpSanity(late, config, leap)) << "half an hour after the leap second";
  const struct {
    const char* name;
    int64_t time;
    bool sane;
  } cases[] = {
      {"three days later", midnight + 72 * kHour, false},
      {"24 h after, to the ns", midnight + 24 * kHour, false},
      {"1 ns before 24 h after", midnight + 24 * kHour - 1, true},
      {"24 h before, to the ns", midnight - 24 * kHour, false},
      {"1 ns after 24 h before", midnight - 24 * kHour + 1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sntp::Response r = late;
    r.time = c.time;
    r.referenceTime = c.time - kHour;
    EXPECT_EQ(ntpSanity(r, config, leap), c.sane);
  }

  // A deleted second (leap 2) three days on moves the remembered midnight.
  sntp::Response later = late;
  later.time = midnight + 73 * kHour;
  later.referenceTime = later.time - kHour;
  later.leap = 2;
  EXPECT_TRUE(ntpSanity(later, config, leap));
  later.leap = 0;
  later.time += 23 * kHour;
  later.referenceTime = later.time - kHour;
  // 73 + 23 = 96 h after the old midnight is the midnight following the leap-2 reply, so the
  // widened tolerance applies there.
  EXPECT_TRUE(ntpSanity(later, config, leap));
  late.leap = 0;
  EXPECT_FALSE(ntpSanity(late, config, leap)) << "the old midnight is forgotten";
}

}  // namespace
}  // namespace telvorn::metrics
