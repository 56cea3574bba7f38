/*
 * Queries one NTP server over SNTP on each scrape and reports stratum, leap indicator, round-trip
 * time, clock offset, reference time, root delay, root dispersion and a sanity verdict, all as
 * gauges. NewNTPCollector validates the configuration, builds the eight descriptors and keeps
 * config and logger; Collect then returns an error and sends nothing when the query fails. The
 * sanity gauge widens its offset tolerance by one second near a leap-second midnight, which is
 * remembered across scrapes in one lock-guarded LeapSecondMidnight for the whole process.
 */
#include "metrics/ntp.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>

#include <algorithm>

#include "metrics/blocks.h"
#include "sntp/client.h"

namespace telvorn::metrics {

namespace {

constexpr int64_t kDay = 86400;  // seconds
constexpr int64_t kNanos = 1000000000;

// The process-wide memory of the last announced leap second.
LeapSecondMidnight& ProcessLeapSecondMidnight() {
  static LeapSecondMidnight m;
  return m;
}

bool IsLoopbackLiteral(const std::string& s) {
  in_addr v4{};
  if (inet_pton(AF_INET, s.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, s.c_str(), &v6) != 1) return false;
  return IN6_IS_ADDR_LOOPBACK(&v6) || (IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127);
}

// Checks run in order and the first failure is returned; a non-loopback server passes only when
// ServerIsLocal is set.
Status Validate(const NTPConfig& c) {
  if (!c.ServerIsLocal && !IsLoopbackLiteral(c.Server)) {
    return Fail("only IP address of local NTP server is valid for NTP server", ErrorKind::kInvalid);
  }
  if (c.ProtocolVersion < 2 || c.ProtocolVersion > 4) {
    return Fail(
        fmt::format("invalid NTP protocol version {}; must be 2, 3, or 4", c.ProtocolVersion),
        ErrorKind::kInvalid);
  }
  if (c.OffsetTolerance.count() < 0) {
    return Fail("offset tolerance must be non-negative", ErrorKind::kInvalid);
  }
  if (c.ServerPort < 1 || c.ServerPort > 65535) {
    return Fail(fmt::format("invalid NTP port number {}; must be between 1 and 65535 inclusive",
                            c.ServerPort),
                ErrorKind::kInvalid);
  }
  return {};
}

// Whole seconds plus the rest, each as a double, as durations are reported.
double Seconds(int64_t nanos) {
  // Splitting before converting keeps sub-second precision for large values; e.g. 1500000000 ns
  // gives 1 + 0.5 = 1.5.
  return static_cast<double>(nanos / kNanos) + static_cast<double>(nanos % kNanos) / 1e9;
}

// Rounds toward negative infinity: FloorDiv(-1, 86400) is -1, where plain division gives 0.
int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Seconds as nanoseconds, clamped far beyond any NTP timestamp (whose era
// spans 1900 to 2036) so that the zero time does not overflow.
int64_t BoundNanos(int64_t seconds) {
  return std::clamp<int64_t>(seconds, -4000000000, 4000000000) * kNanos;
}

}  // namespace

// A leap indicator of 1 or 2 moves the remembered midnight, in seconds, to the end of serverTime's
// day; e.g. serverTime at 1.5 days in nanoseconds floors to day 1, giving 172800. The answer is
// whether serverTime lies within one day either side of that midnight, so it stays true into the
// day after, once the indicator has cleared.
bool LeapSecondMidnight::Near(uint8_t leap, int64_t serverTime) {
  std::scoped_lock lock(leapSecondMidnightLock);
  if (leap == 1 || leap == 2) {
    leapSecondMidnight = FloorDiv(serverTime, kDay * kNanos) * kDay + kDay;
  }
  return serverTime > BoundNanos(leapSecondMidnight - kDay) &&
         serverTime < BoundNanos(leapSecondMidnight + kDay);
}

bool ntpSanity(const sntp::Response& r, const NTPConfig& config, LeapSecondMidnight& leap) {
  int64_t tolerance = config.OffsetTolerance.count();
  // Near runs before Validate, so even a reply that fails validation updates the remembered
  // midnight.
  if (leap.Near(r.leap, r.time)) tolerance += kNanos;
  if (!r.Validate()) return false;
  return r.rootDistance <= config.MaxDistance.count() && r.minError <= tolerance;
}

// A null logger or config is replaced by the defaults; a validation failure returns before any
// descriptor is built.
Result<std::shared_ptr<NTPCollector>> NTPCollector::NewNTPCollector(
    std::shared_ptr<logger::StructuredLogger> log, std::shared_ptr<const NTPConfig> config) {
  if (!log) log = logger::DefaultStructuredLogger();
  if (!config) config = std::make_shared<const NTPConfig>();
  if (auto ok = Validate(*config); !ok) return std::unexpected(ok.error());

  log->Warn("NTP collector is deprecated and may be removed in future versions.");

  auto c = std::make_shared<NTPCollector>();
  auto gauge = [](std::string_view name, std::string help) {
    return typedDesc{NodeDesc("ntp", name, std::move(help)), ValueType::kGauge};
  };
  c->stratum_ = gauge("stratum", "NTPD stratum.");
  c->leap_ = gauge("leap", "NTPD leap second indicator, 2 bits.");
  c->rtt_ = gauge("rtt_seconds", "RTT to NTPD.");
  c->offset_ = gauge("offset_seconds", "ClockOffset between NTP and local clock.");
  c->reftime_ = gauge("reference_timestamp_seconds", "NTPD ReferenceTime, UNIX timestamp.");
  c->rootDelay_ = gauge("root_delay_seconds", "NTPD RootDelay.");
  c->rootDispersion_ = gauge("root_dispersion_seconds", "NTPD RootDispersion.");
  c->sanity_ =
      gauge("sanity", "NTPD sanity according to RFC5905 heuristics and configured limits.");
  c->config_ = std::move(config);
  c->logger_ = std::move(log);
  return c;
}

Status NTPCollector::Collect(SampleSink& ch) const {
  // The timeout is fixed at one second; version, TTL and port come from the config.
  const sntp::QueryOptions opts{
      .timeout = std::chrono::seconds(1),
      .version = config_->ProtocolVersion,
      .ttl = config_->IPTTL,
      .port = config_->ServerPort,
  };
  auto r = sntp::Query(config_->Server, opts);
  if (!r) {
    return std::unexpected(Error::Wrap(
        fmt::format("couldn't get SNTP reply from {}: {}", config_->Server, r.error().message()),
        r.error()));
  }

  stratum_.send(ch, r->stratum);
  leap_.send(ch, r->leap);
  rtt_.send(ch, Seconds(r->rtt));
  offset_.send(ch, Seconds(r->clockOffset));
  // A reference time at or before the epoch (zero means 1900) reads as 0.
  reftime_.send(ch, r->referenceTime < kNanos ? 0.0 : static_cast<double>(r->referenceTime) / 1e9);
  rootDelay_.send(ch, Seconds(r->rootDelay));
  rootDispersion_.send(ch, Seconds(r->rootDispersion));
  // The leap memory is shared by every NTPCollector in the process, not kept per instance.
  sanity_.send(ch, ntpSanity(*r, *config_, ProcessLeapSecondMidnight()) ? 1.0 : 0.0);
  return {};
}

void RegisterNTP(exporter::Registry& reg) {
  // A config that fails validation registers an empty wrapper, which sends nothing.
  RegisterWrapped<NTPCollector>(reg, [] { return NTPCollector::NewNTPCollector(); });
}

}  // namespace telvorn::metrics
