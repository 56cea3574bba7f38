/*
 * Turns levels, field values and timestamps into text for the formatters. FormatTime splits a time
 * into whole seconds and a nanosecond fraction, then adds the local offset.
 */
#include "logger/record.h"

#include <charconv>
#include <ctime>

#include <fmt/format.h>

namespace telvorn::logger {

std::string_view LevelName(Level level) {
  switch (level) {
    case Level::kError: return "error";
    case Level::kWarning: return "warning";
    case Level::kInfo: return "info";
    case Level::kDebug: return "debug";
  }
  // Reached only for a value outside the four enumerators, which is then named info.
  return "info";
}

LogField::LogField(std::string_view k, std::chrono::system_clock::time_point t)
    : key(k), kind(Kind::kTime), value(FormatTime(t)) {}

LogField::LogField(std::string_view k, double v) : key(k), kind(Kind::kOther) {
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  // to_chars with no format gives the shortest text that reads back as the same double, so 0.1
  // becomes "0.1".
  value.assign(buf, r.ptr);
}

std::string FormatTime(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  const int64_t ns = duration_cast<nanoseconds>(t.time_since_epoch()).count();
  int64_t secs = ns / 1000000000;
  int64_t frac = ns % 1000000000;
  // Division truncates toward zero, so a time before the epoch gives a negative fraction. For
  // example, -0.5 s is -500000000 ns, which becomes secs -1 and frac 500000000.
  if (frac < 0) {
    frac += 1000000000;
    --secs;
  }
  const time_t tt = static_cast<time_t>(secs);
  std::tm tm{};
  localtime_r(&tt, &tm);
  std::string out = fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}", tm.tm_year + 1900,
                                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  if (frac != 0) {
    std::string digits = fmt::format("{:09d}", frac);
    while (digits.back() == '0') digits.pop_back();
    out += '.';
    out += digits;
  }
  const long off = tm.tm_gmtoff;
  if (off == 0) {
    out += 'Z';
  } else {
    const long a = off < 0 ? -off : off;
    out += fmt::format("{}{:02d}:{:02d}", off < 0 ? '-' : '+', a / 3600, (a % 3600) / 60);
  }
  return out;
}

}  // namespace telvorn::logger
