/*
 * Builds each record outside the lock, then formats and writes it under the lock, while the
 * setters swap output, error output, formatter and caller switch under that same lock.
 */
#include "logger/logger.h"

#include <unistd.h>

#include <fmt/format.h>

namespace telvorn::logger {

// Output and error output are two separate writers on descriptor 2; colours depend on whether it
// is a terminal.
Logger::Logger()
    : out_(std::make_shared<FdWriter>(2)),
      err_(std::make_shared<FdWriter>(2)),
      format_(std::make_shared<TextFormatter>(::isatty(2) == 1)) {}

void Logger::Log(Level level, std::string_view msg, std::initializer_list<LogField> fields,
                 std::source_location loc) {
  Record r;
  r.level = level;
  // The time is taken before the lock, so it is the time of the call, not the time the lock was
  // won.
  r.time = std::chrono::system_clock::now();
  r.message = msg;
  r.fields.assign(fields.begin(), fields.end());
  std::scoped_lock lock(mu_);
  if (report_caller_) {
    r.has_caller = true;
    r.file = loc.file_name();
    r.line = loc.line();
  }
  const std::string bytes = format_->Format(r);
  // The error writer's own failure is ignored.
  if (auto w = out_->Write(bytes); !w) {
    (void)err_->Write(fmt::format("Failed to write to log, {}\n", w.error().message()));
  }
}

void Logger::SetOutput(std::shared_ptr<Writer> out) {
  std::scoped_lock lock(mu_);
  out_ = std::move(out);
}

void Logger::SetFormatter(std::shared_ptr<const Formatter> format) {
  std::scoped_lock lock(mu_);
  format_ = std::move(format);
}

void Logger::SetReportCaller(bool on) {
  std::scoped_lock lock(mu_);
  report_caller_ = on;
}

void Logger::SetErrorOutput(std::shared_ptr<Writer> err) {
  std::scoped_lock lock(mu_);
  err_ = std::move(err);
}

Logger& ServiceLogger() {
  static Logger* logger = new Logger();  // never destroyed: threads may log at exit
  return *logger;
}

}  // namespace telvorn::logger
