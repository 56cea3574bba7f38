/*
 * Builds four gauge descriptors once, then on each scrape reads the realtime clock and sends it in
 * seconds, sends the local zone's offset labelled by its abbreviation, and sends one sample per
 * available and current clocksource of each sysfs clocksource device. Failures to read the
 * clocksources are only logged at debug level, so a scrape returns success either way.
 */
#include "metrics/time.h"

#include <ctime>

#include "kstat/clocksource.h"
#include "metrics/blocks.h"
#include "metrics/local_zone.h"

namespace telvorn::metrics {

Result<std::shared_ptr<TimeCollector>> TimeCollector::NewTimeCollector(
    std::shared_ptr<logger::StructuredLogger> log) {
  auto c = std::make_shared<TimeCollector>();
  c->now_ = {NodeDesc("time", "seconds", "System time in seconds since epoch (1970)."),
            ValueType::kGauge};
  c->zone_ = {NodeDesc("time", "zone_offset_seconds", "System time zone offset in seconds.",
                      {"time_zone"}),
             ValueType::kGauge};
  c->clocksourcesAvailable_ = {
      NodeDesc("time", "clocksource_available_info",
               "Available clocksources read from '/sys/devices/system/clocksource'.",
               {"device", "clocksource"}),
      ValueType::kGauge};
  c->clocksourceCurrent_ = {
      NodeDesc("time", "clocksource_current_info",
               "Current clocksource read from '/sys/devices/system/clocksource'.",
               {"device", "clocksource"}),
      ValueType::kGauge};
  c->logger_ = log ? std::move(log) : logger::DefaultStructuredLogger();
  // Settle the local zone now, on the start-up thread.
  (void)LocalZone::Get();
  return c;
}

Status TimeCollector::Collect(SampleSink& ch) const {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  const LocalZone::At at = LocalZone::Get().Lookup(ts.tv_sec);
  // The seconds are widened to 64 bits before scaling so the product cannot overflow a narrower
  // time_t, for example 10 s and 250000000 ns give 10250000000 ns, sent as 10.25.
  const int64_t nanos = static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
  const double seconds = static_cast<double>(nanos) / 1000000000.0;

  logger_->Debug("Return time", {{"now", seconds}});
  now_.send(ch, seconds);
  logger_->Debug("Zone offset", {{"offset", at.offset}, {"time_zone", at.abbreviation}});
  zone_.send(ch, static_cast<double>(at.offset), {at.abbreviation});
  return updateClocksources(ch);
}

Status TimeCollector::updateClocksources(SampleSink& ch) const {
  auto sys = kstat::FS::OpenSys(kstat::SysRoot());
  if (!sys) {
    logger_->Debug("failed to open sysfs, skipping clocksource metrics", {{"err", sys.error()}});
    return {};
  }
  auto list = kstat::ReadClockSources(*sys);
  if (!list) {
    logger_->Debug("couldn't get clocksources, skipping", {{"err", list.error()}});
    return {};
  }
  // Checked first so the clocksource text is built only when debug logging is on.
  if (logger_->Enabled(logger::SlogLevel::kDebug)) {
    logger_->Debug("clocksources found", {{"clocksources", kstat::ClockSourcesText(*list)}});
  }
  for (size_t i = 0; i < list->size(); ++i) {
    const kstat::ClockSource& cs = (*list)[i];
    // The device label is the clocksource device's index in the list, so the first device is "0",
    // not a sysfs name.
    const std::string device = std::to_string(i);
    for (const std::string& name : cs.available) {
      // Empty names produce no sample, and neither does an empty current clocksource below.
      if (!name.empty()) clocksourcesAvailable_.send(ch, 1, {device, name});
    }
    if (!cs.current.empty()) clocksourceCurrent_.send(ch, 1, {device, cs.current});
  }
  return {};
}

void RegisterTime(exporter::Registry& reg) {
  // Registered with the default logger; construction cannot fail.
  RegisterWrapped<TimeCollector>(reg, [] { return TimeCollector::NewTimeCollector(); });
}

}  // namespace telvorn::metrics
