/*
 * Tests ConvertTimex field by field and TimexCollector with an injected adjtimex-style function.
 * The fakes record the request they receive and answer as the kernel would, either with a filled
 * record and a clock state or with -1 and errno. A successful read sends seventeen unlabelled
 * samples in a fixed order and type. EPERM and EACCES give success with no samples, and other
 * errors give a wrapped error. A last test compares one run with a direct adjtimex call on the
 * running kernel.
 */
#include "metrics/timex.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace telvorn::metrics {
namespace {

struct Recorder : SampleSink {
  std::vector<expo::Sample> samples;
  void Send(expo::Sample s) override { samples.push_back(std::move(s)); }
};

TEST(ConvertTimex, Conversions) {
  const struct {
    const char* name;
    void (*fill)(struct timex&);
    int state;
    double TimexReading::*field;
    double want;
  } cases[] = {
      {"offset in ns", [](struct timex& t) { t.status = STA_NANO, t.offset = 1500; }, 0,
       &TimexReading::offset, 0.0000015},
      {"offset in us", [](struct timex& t) { t.offset = 1500; }, 0, &TimexReading::offset, 0.0015},
      {"jitter in ns", [](struct timex& t) { t.status = STA_NANO, t.jitter = -250; }, 0,
       &TimexReading::jitter, -0.00000025},
      {"jitter in us", [](struct timex& t) { t.jitter = 250; }, 0, &TimexReading::jitter, 0.00025},
      {"maxerror ignores STA_NANO",
       [](struct timex& t) { t.status = STA_NANO, t.maxerror = 16000; }, 0, &TimexReading::maxerror,
       0.016},
      {"maxerror", [](struct timex& t) { t.maxerror = 16000; }, 0, &TimexReading::maxerror, 0.016},
      {"esterror", [](struct timex& t) { t.status = STA_NANO, t.esterror = 500; }, 0,
       &TimexReading::esterror, 0.0005},
      {"freq -1000 ppm", [](struct timex& t) { t.freq = -65536000; }, 0, &TimexReading::freq,
       0.999},
      {"freq 0", [](struct timex&) {}, 0, &TimexReading::freq, 1.0},
      {"ppsfreq has no 1 added", [](struct timex& t) { t.ppsfreq = 65536000; }, 0,
       &TimexReading::ppsfreq, 0.001},
      {"stabil", [](struct timex& t) { t.stabil = -32768000; }, 0, &TimexReading::stabil, -0.0005},
      {"tick at 100 Hz", [](struct timex& t) { t.tick = 10000; }, 0, &TimexReading::tick, 0.01},
      {"status negative", [](struct timex& t) { t.status = -2; }, 0, &TimexReading::status, -2},
      {"status as is", [](struct timex& t) { t.status = 0x2041; }, 0, &TimexReading::status,
       0x2041},
      {"shift negative", [](struct timex& t) { t.shift = -4; }, 0, &TimexReading::shift, -4},
      {"tai negative", [](struct timex& t) { t.tai = -37; }, 0, &TimexReading::tai, -37},
      {"tai", [](struct timex& t) { t.tai = 37; }, 0, &TimexReading::tai, 37},
      {"constant", [](struct timex& t) { t.constant = 7; }, 0, &TimexReading::constant, 7},
      {"jitcnt", [](struct timex& t) { t.jitcnt = 3; }, 0, &TimexReading::jitcnt, 3},
      {"calcnt", [](struct timex& t) { t.calcnt = 4; }, 0, &TimexReading::calcnt, 4},
      {"errcnt", [](struct timex& t) { t.errcnt = 5; }, 0, &TimexReading::errcnt, 5},
      {"stbcnt", [](struct timex& t) { t.stbcnt = 6; }, 0, &TimexReading::stbcnt, 6},
      {"state 0 synchronised", [](struct timex&) {}, 0, &TimexReading::syncStatus, 1},
      {"state 4 synchronised", [](struct timex&) {}, 4, &TimexReading::syncStatus, 1},
      {"state 5 not synchronised", [](struct timex&) {}, 5, &TimexReading::syncStatus, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    struct timex tx {};
    c.fill(tx);
    EXPECT_DOUBLE_EQ(ConvertTimex(tx, c.state).*c.field, c.want);
  }
}

// The fake system calls: what the kernel would answer, and what they saw.
struct timex gSeen;
// Saves the request, then answers unsynchronised with maxerror 16000000 µs and tick 10000 µs, and
// returns TIME_ERROR, so the sync_status sample reads 0.
int FakeTimeError(struct timex* tx) {
  gSeen = *tx;
  std::memset(tx, 0, sizeof *tx);
  tx->status = STA_UNSYNC;
  tx->maxerror = 16000000;
  tx->tick = 10000;
  return TIME_ERROR;
}
// Each fake fails as a system call does: errno set and -1 returned.
int FakeEPERM(struct timex*) { return errno = EPERM, -1; }
int FakeEACCES(struct timex*) { return errno = EACCES, -1; }
int FakeEINVAL(struct timex*) { return errno = EINVAL, -1; }

TEST(TimexCollector, SeventeenSamplesInOrder) {
  // Filling gSeen with 0xff means the zero comparison below proves the collector zeroed the
  // request.
  std::memset(&gSeen, 0xff, sizeof gSeen);
  auto c = TimexCollector::NewTimexCollector(nullptr, FakeTimeError);
  ASSERT_TRUE(c);
  Recorder rec;
  ASSERT_TRUE((*c)->Collect(rec));

  // A read-only call: the record handed to the kernel is all zero.
  const struct timex zero {};
  EXPECT_EQ(std::memcmp(&gSeen, &zero, sizeof zero), 0);

  const std::vector<std::pair<std::string, expo::ValueType>> want = {
      {"node_timex_sync_status", ValueType::kGauge},
      {"node_timex_offset_seconds", ValueType::kGauge},
      {"node_timex_frequency_adjustment_ratio", ValueType::kGauge},
      {"node_timex_maxerror_seconds", ValueType::kGauge},
      {"node_timex_estimated_error_seconds", ValueType::kGauge},
      {"node_timex_status", ValueType::kGauge},
      {"node_timex_loop_time_constant", ValueType::kGauge},
      {"node_timex_tick_seconds", ValueType::kGauge},
      {"node_timex_pps_frequency_hertz", ValueType::kGauge},
      {"node_timex_pps_jitter_seconds", ValueType::kGauge},
      {"node_timex_pps_shift_seconds", ValueType::kGauge},
      {"node_timex_pps_stability_hertz", ValueType::kGauge},
      {"node_timex_pps_jitter_total", ValueType::kCounter},
      {"node_timex_pps_calibration_total", ValueType::kCounter},
      {"node_timex_pps_error_total", ValueType::kCounter},
      {"node_timex_pps_stability_exceeded_total", ValueType::kCounter},
      {"node_timex_tai_offset_seconds", ValueType::kGauge},
  };
  ASSERT_EQ(rec.samples.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(want[i].first);
    EXPECT_EQ(rec.samples[i].desc().name(), want[i].first);
    EXPECT_EQ(rec.samples[i].type(), want[i].second);
    EXPECT_TRUE(rec.samples[i].label_values().empty());
  }
  EXPECT_EQ(rec.samples[0].value(), 0);   // TIME_ERROR
  // 16000000 µs is 16 s.
  EXPECT_EQ(rec.samples[3].value(), 16);  // maxerror
  EXPECT_EQ(rec.samples[5].value(), STA_UNSYNC);
  EXPECT_EQ(rec.samples[7].value(), 0.01);  // tick
  EXPECT_EQ(rec.samples[0].desc().help(),
            "Is clock synchronized to a reliable server (1 = yes, 0 = no).");
}

TEST(TimexCollector, FailedCalls) {
  for (auto call : {FakeEPERM, FakeEACCES}) {
    auto c = TimexCollector::NewTimexCollector(nullptr, call);
    Recorder rec;
    // EPERM and EACCES make Collect succeed with nothing sent.
    EXPECT_TRUE((*c)->Collect(rec));  // permission denied is a quiet skip
    EXPECT_TRUE(rec.samples.empty());
  }
  auto c = TimexCollector::NewTimexCollector(nullptr, FakeEINVAL);
  Recorder rec;
  const Status s = (*c)->Collect(rec);
  ASSERT_FALSE(s);
  // Any other errno gives an error whose message wraps the errno text, which is also kept as the
  // cause.
  EXPECT_EQ(s.error().message(), "failed to retrieve adjtimex stats: invalid argument");
  ASSERT_NE(s.error().cause(), nullptr);
  EXPECT_EQ(s.error().cause()->message(), "invalid argument");
  EXPECT_TRUE(rec.samples.empty());
}

TEST(TimexCollector, ReadsThisKernel) {
  auto c = TimexCollector::NewTimexCollector();
  Recorder rec;
  ASSERT_TRUE((*c)->Collect(rec));
  ASSERT_EQ(rec.samples.size(), 17u);
  struct timex tx {};
  // A direct read to compare against; tick (index 7) and tai (index 16) are the fields checked.
  ASSERT_GE(adjtimex(&tx), 0);
  // tick in µs divided by 1e6 gives seconds.
  EXPECT_EQ(rec.samples[7].value(), static_cast<double>(tx.tick) / 1e6);
  EXPECT_EQ(rec.samples[16].value(), tx.tai);
}

}  // namespace
}  // namespace telvorn::metrics
