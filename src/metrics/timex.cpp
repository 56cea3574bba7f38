/*
 * Turns one adjtimex reading of the kernel clock discipline into seventeen samples in seconds,
 * ratios, hertz and counts. NewTimexCollector builds the gauge descriptors, with counters for the
 * four PPS event counts, and stores which adjtimex function to call. Collect calls it with a
 * zeroed struct, so nothing is changed, and passes the struct and return code to the pure
 * ConvertTimex. It then sends every converted field in one fixed order. A permission failure ends
 * the scrape quietly with nothing sent; any other failure is returned wrapped.
 */
#include "metrics/timex.h"

#include <cerrno>
#include <cstdint>

#include "metrics/blocks.h"

namespace telvorn::metrics {

namespace {

// adjtimex's result when the clock is not synchronised.
constexpr int kTimeError = 5;
// Status bit: offset and jitter are in nanoseconds rather than microseconds.
constexpr int32_t kStaNano = 0x2000;
// freq, ppsfreq and stabil are parts per million with 16 fractional bits.
constexpr double kPPM16 = 65536000000.0;
// maxerror, esterror and tick always arrive in microseconds, as do offset and jitter when the
// nanosecond status bit is clear.
constexpr double kMicro = 1000000.0;
constexpr double kNano = 1000000000.0;

// Widths as the kernel's interface gives them: machine words and 32-bit
// integers, both signed, so negative values keep their sign.
double Word(long v) { return static_cast<double>(static_cast<int64_t>(v)); }
// Used for status, shift and tai; all other fields go through Word.
double Int32(int v) { return static_cast<double>(static_cast<int32_t>(v)); }

}  // namespace

TimexReading ConvertTimex(const struct timex& tx, int state) {
  // The status bit decides offset and jitter only: an offset of 1500 is 1.5e-6 s with the bit set
  // and 0.0015 s without it.
  const double divisor = (static_cast<int32_t>(tx.status) & kStaNano) ? kNano : kMicro;
  // freq becomes a ratio around 1: a raw freq of 65536 is 65536 / 65536000000 = 1e-6 ppm-scaled,
  // giving 1.000001, while ppsfreq and stabil get no added 1.
  return TimexReading{
      .syncStatus = state == kTimeError ? 0.0 : 1.0,
      .offset = Word(tx.offset) / divisor,
      .freq = 1 + Word(tx.freq) / kPPM16,
      .maxerror = Word(tx.maxerror) / kMicro,
      .esterror = Word(tx.esterror) / kMicro,
      .status = Int32(tx.status),
      .constant = Word(tx.constant),
      .tick = Word(tx.tick) / kMicro,
      .ppsfreq = Word(tx.ppsfreq) / kPPM16,
      .jitter = Word(tx.jitter) / divisor,
      .shift = Int32(tx.shift),
      .stabil = Word(tx.stabil) / kPPM16,
      .jitcnt = Word(tx.jitcnt),
      .calcnt = Word(tx.calcnt),
      .errcnt = Word(tx.errcnt),
      .stbcnt = Word(tx.stbcnt),
      .tai = Int32(tx.tai),
  };
}

// Cannot fail; the returned collector calls `call` on every scrape.
Result<std::shared_ptr<TimexCollector>> TimexCollector::NewTimexCollector(
    std::shared_ptr<logger::StructuredLogger> log, AdjtimexFunc call) {
  auto c = std::make_shared<TimexCollector>();
  // Both helpers put the family under the "timex" subsystem with no labels.
  auto gauge = [](std::string_view name, std::string help) {
    return typedDesc{NodeDesc("timex", name, std::move(help)), ValueType::kGauge};
  };
  auto counter = [](std::string_view name, std::string help) {
    return typedDesc{NodeDesc("timex", name, std::move(help)), ValueType::kCounter};
  };
  c->offset_ = gauge("offset_seconds", "Time offset in between local system and reference clock.");
  c->freq_ = gauge("frequency_adjustment_ratio", "Local clock frequency adjustment.");
  c->maxerror_ = gauge("maxerror_seconds", "Maximum error in seconds.");
  c->esterror_ = gauge("estimated_error_seconds", "Estimated error in seconds.");
  c->status_ = gauge("status", "Value of the status array bits.");
  c->constant_ = gauge("loop_time_constant", "Phase-locked loop time constant.");
  c->tick_ = gauge("tick_seconds", "Seconds between clock ticks.");
  c->ppsfreq_ = gauge("pps_frequency_hertz", "Pulse per second frequency.");
  c->jitter_ = gauge("pps_jitter_seconds", "Pulse per second jitter.");
  c->shift_ = gauge("pps_shift_seconds", "Pulse per second interval duration.");
  c->stabil_ = gauge("pps_stability_hertz",
                     "Pulse per second stability, average of recent frequency changes.");
  c->jitcnt_ =
      counter("pps_jitter_total", "Pulse per second count of jitter limit exceeded events.");
  c->calcnt_ = counter("pps_calibration_total", "Pulse per second count of calibration intervals.");
  c->errcnt_ = counter("pps_error_total", "Pulse per second count of calibration errors.");
  c->stbcnt_ = counter("pps_stability_exceeded_total",
                       "Pulse per second count of stability limit exceeded events.");
  c->tai_ = gauge("tai_offset_seconds", "International Atomic Time (TAI) offset.");
  c->syncStatus_ =
      gauge("sync_status", "Is clock synchronized to a reliable server (1 = yes, 0 = no).");
  c->logger_ = log ? std::move(log) : logger::DefaultStructuredLogger();
  c->adjtimex_ = call;
  return c;
}

Status TimexCollector::Collect(SampleSink& ch) const {
  // All fields zero, modes included: the call only reads.
  struct timex tx {};
  // A negative result is a failure with errno set; other results are clock states, and only
  // kTimeError turns the sync status to 0.
  const int state = adjtimex_(&tx);
  if (state < 0) {
    // errno is read straight after the call, before logging or allocation can change it.
    const Error err = ErrnoError(errno, "", "");
    // Permission denied yields success with no samples, so an unprivileged exporter keeps
    // scraping.
    if (err.Is(ErrorKind::kPermission)) {
      logger_->Debug("Not collecting timex metrics, permission denied", {{"err", err}});
      return {};
    }
    return std::unexpected(Error::Wrap("failed to retrieve adjtimex stats: " + err.message(), err));
  }

  // Conversion cannot fail, so once here all seventeen samples are sent.
  const TimexReading r = ConvertTimex(tx, state);
  syncStatus_.send(ch, r.syncStatus);
  offset_.send(ch, r.offset);
  freq_.send(ch, r.freq);
  maxerror_.send(ch, r.maxerror);
  esterror_.send(ch, r.esterror);
  status_.send(ch, r.status);
  constant_.send(ch, r.constant);
  tick_.send(ch, r.tick);
  ppsfreq_.send(ch, r.ppsfreq);
  jitter_.send(ch, r.jitter);
  shift_.send(ch, r.shift);
  stabil_.send(ch, r.stabil);
  jitcnt_.send(ch, r.jitcnt);
  calcnt_.send(ch, r.calcnt);
  errcnt_.send(ch, r.errcnt);
  stbcnt_.send(ch, r.stbcnt);
  tai_.send(ch, r.tai);
  return {};
}

void RegisterTimex(exporter::Registry& reg) {
  // Registered with the default logger and the real adjtimex.
  RegisterWrapped<TimexCollector>(reg, [] { return TimexCollector::NewTimexCollector(); });
}

}  // namespace telvorn::metrics
