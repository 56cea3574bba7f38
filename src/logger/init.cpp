/*
 * Sets up the service logger, first for start-up and then from configuration, mapping a level name
 * to a Level.
 */
#include "logger/init.h"

#include <string>
#include <unistd.h>

#include <fmt/format.h>

#include "logger/logger.h"

namespace telvorn::logger {

void InitDefaultLog() {
  Logger& log = ServiceLogger();
  log.SetOutput(std::make_shared<FdWriter>(2));
  log.SetReportCaller(false);
  // Init with no rotator only sets the level, here info, and keeps the standard error output set
  // just above.
  Init(nullptr, "info");
  log.SetFormatter(std::make_shared<TextFormatter>(::isatty(2) == 1));
}

void Init(std::shared_ptr<FileRotator> rotator, std::string_view level) {
  Logger& log = ServiceLogger();
  if (rotator) {
    log.SetReportCaller(true);
    log.SetFormatter(std::make_shared<FileFormatter>());
    log.SetOutput(std::move(rotator));
  }
  std::string name(level);
  // ASCII-only lowering, so "INFO" and "Info" match "info".
  for (char& c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (name == "info") {
    log.SetLevel(Level::kInfo);
  } else if (name == "warn") {
    log.SetLevel(Level::kWarning);
  } else if (name == "debug") {
    log.SetLevel(Level::kDebug);
  } else {
    // The level is set first, and both warnings go to the output already chosen, which is the
    // rotator when one was given.
    log.SetLevel(Level::kWarning);
    log.Warn(fmt::format("unknown log level: {}, use default level: warn", name));
    log.Warn("support level is [debug,info,warn]");
  }
}

}  // namespace telvorn::logger
