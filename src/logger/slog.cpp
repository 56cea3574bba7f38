/*
 * Formats and writes structured records. Log drops records below the threshold and builds the
 * whole line with the static Format before taking the lock. It then writes and flushes that line
 * under the logger's mutex, so records from one logger come out as whole lines. Field values that
 * would not read back as one token are quoted.
 */
#include "logger/slog.h"

#include <charconv>
#include <ctime>

#include <fmt/format.h>

#include "utils/quote.h"

namespace telvorn::logger {

namespace {

const char* LevelName(SlogLevel level) {
  switch (level) {
    case SlogLevel::kDebug: return "DEBUG";
    case SlogLevel::kInfo: return "INFO";
    case SlogLevel::kWarn: return "WARN";
    case SlogLevel::kError: return "ERROR";
  }
  return "INFO";
}

// A value is quoted when it would not read back as one token.
bool NeedsQuote(std::string_view v) {
  if (v.empty()) return true;
  for (const char c : v) {
    const auto u = static_cast<unsigned char>(c);
    // Blanks, control bytes, DEL, '=' and '"' would break key=value splitting, so "a b" is quoted
    // and "a.b" is not.
    if (u <= ' ' || c == '=' || c == '"' || u == 0x7F) return true;
  }
  return false;
}

}  // namespace

Field::Field(std::string_view k, double v) : key(k) {
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  value.assign(buf, r.ptr);
}

std::string StructuredLogger::Format(long now, SlogLevel level,
                                     std::string_view msg,
                                     std::initializer_list<Field> fields) {
  std::tm tm{};
  const time_t t = now;
  localtime_r(&t, &tm);
  std::string line = fmt::format("{:04d}/{:02d}/{:02d} {:02d}:{:02d}:{:02d} {} {}",
                                 tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                                 tm.tm_hour, tm.tm_min, tm.tm_sec,
                                 LevelName(level), msg);
  for (const Field& f : fields) {
    line += ' ';
    line += f.key;
    line += '=';
    if (NeedsQuote(f.value)) {
      line += Quote(f.value);
    } else {
      line += f.value;
    }
  }
  line += '\n';
  return line;
}

void StructuredLogger::Log(SlogLevel level, std::string_view msg,
                           std::initializer_list<Field> fields) {
  // The threshold is checked first, so a dropped record costs no formatting or locking.
  if (!Enabled(level)) return;
  const std::string line = Format(std::time(nullptr), level, msg, fields);
  std::scoped_lock lock(mu_);
  std::fwrite(line.data(), 1, line.size(), out_);
  std::fflush(out_);
}

std::shared_ptr<StructuredLogger> DefaultStructuredLogger() {
  // Built once on the first call, with thread-safe static initialisation. Every caller shares this
  // logger and its mutex.
  static const auto logger = std::make_shared<StructuredLogger>();
  return logger;
}

}  // namespace telvorn::logger
