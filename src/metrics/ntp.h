#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "logger/slog.h"
#include "metrics/metrics.h"
#include "sntp/packet.h"

namespace telvorn::metrics {

// How the NTP collector queries its server and judges the reply.
struct NTPConfig {
  std::string Server = "127.0.0.1";
  int ServerPort = 123;
  int ProtocolVersion = 4;
  bool ServerIsLocal = false;  // false: Server must be a loopback IP literal
  int IPTTL = 1;               // so that the request cannot leave the host
  std::chrono::nanoseconds MaxDistance{3466080000};
  std::chrono::nanoseconds OffsetTolerance{1000000};
};

// The UTC midnight of the last leap second a reply announced, kept for the
// life of the process; until one is announced it is the zero time (midnight
// at the start of year 1), far from any real date.
class LeapSecondMidnight {
 public:
  // Remembers the midnight after `serverTime` (nanoseconds since the Unix
  // epoch) when `leap` announces a leap second (1 or 2), then tells whether
  // `serverTime` lies strictly within 24 hours of the remembered midnight.
  // Thread-safe; the lock is held for nothing else.
  bool Near(uint8_t leap, int64_t serverTime);

 private:
  std::mutex leapSecondMidnightLock;
  // Seconds since the Unix epoch; guarded by leapSecondMidnightLock.
  int64_t leapSecondMidnight = -62135596800;
};

// The sanity rule: 1 when the reply passes the plausibility checks, its root
// distance is within MaxDistance and its minimum error within the
// OffsetTolerance (plus one second within 24 hours of a leap second).
bool ntpSanity(const sntp::Response& r, const NTPConfig& config, LeapSecondMidnight& leap);

// The local NTP server, asked once per scrape with one SNTP exchange.
class NTPCollector {
 public:
  // Null logger: the default structured logger; null config: the defaults.
  // Fails on a configuration that does not validate; otherwise logs the
  // deprecation warning.
  static Result<std::shared_ptr<NTPCollector>> NewNTPCollector(
      std::shared_ptr<logger::StructuredLogger> log = nullptr,
      std::shared_ptr<const NTPConfig> config = nullptr);

  // Sends the eight samples, or nothing and the query's error. Blocks for up
  // to one second on a silent server.
  Status Collect(SampleSink& ch) const;

 private:
  typedDesc stratum_;
  typedDesc leap_;
  typedDesc rtt_;
  typedDesc offset_;
  typedDesc reftime_;
  typedDesc rootDelay_;
  typedDesc rootDispersion_;
  typedDesc sanity_;
  std::shared_ptr<const NTPConfig> config_;
  std::shared_ptr<logger::StructuredLogger> logger_;
};

using NTPCollectorWrapper = CollectorWrapper<NTPCollector>;

}  // namespace telvorn::metrics
