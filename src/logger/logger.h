#pragma once

#include <atomic>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <source_location>
#include <string_view>

#include "logger/format.h"
#include "logger/record.h"
#include "logger/writer.h"

// The service logger: leveled records with named fields and, when switched
// on, the caller's source position. Callers format the message themselves:
//   logger::ServiceLogger().Warn(fmt::format("Invalid scrape uri: {}", e.message()));
namespace telvorn::logger {

class Logger {
 public:
  // Starts at info, on standard error, plain text without colours, no caller.
  Logger();

  bool Enabled(Level level) const {
    return static_cast<int>(level) <= static_cast<int>(level_.load(std::memory_order_relaxed));
  }

  // Formats and writes one record under the logger's lock, so the output
  // gets one whole record per Write and never two at once. When the output
  // fails, "Failed to write to log, <error>\n" goes to standard error and the
  // record is lost.
  void Log(Level level, std::string_view msg, std::initializer_list<LogField> fields,
           std::source_location loc);

  void Error(std::string_view msg, std::initializer_list<LogField> fields = {},
             std::source_location loc = std::source_location::current()) {
    if (Enabled(Level::kError)) Log(Level::kError, msg, fields, loc);
  }
  void Warn(std::string_view msg, std::initializer_list<LogField> fields = {},
            std::source_location loc = std::source_location::current()) {
    if (Enabled(Level::kWarning)) Log(Level::kWarning, msg, fields, loc);
  }
  void Info(std::string_view msg, std::initializer_list<LogField> fields = {},
            std::source_location loc = std::source_location::current()) {
    if (Enabled(Level::kInfo)) Log(Level::kInfo, msg, fields, loc);
  }
  void Debug(std::string_view msg, std::initializer_list<LogField> fields = {},
             std::source_location loc = std::source_location::current()) {
    if (Enabled(Level::kDebug)) Log(Level::kDebug, msg, fields, loc);
  }

  // Set-up. The level is atomic; the others take the lock, so a record in
  // flight finishes with the old output or format.
  void SetLevel(Level level) { level_.store(level, std::memory_order_relaxed); }
  Level level() const { return level_.load(std::memory_order_relaxed); }
  void SetOutput(std::shared_ptr<Writer> out);
  void SetFormatter(std::shared_ptr<const Formatter> format);
  void SetReportCaller(bool on);
  // Where write failures are reported (standard error by default); for tests.
  void SetErrorOutput(std::shared_ptr<Writer> err);

 private:
  std::atomic<Level> level_{Level::kInfo};
  std::mutex mu_;
  std::shared_ptr<Writer> out_;               // guarded by mu_
  std::shared_ptr<Writer> err_;               // guarded by mu_
  std::shared_ptr<const Formatter> format_;   // guarded by mu_
  bool report_caller_ = false;                // guarded by mu_
};

// The one process-wide service logger.
Logger& ServiceLogger();

}  // namespace telvorn::logger
