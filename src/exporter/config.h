#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "logger/config.h"
#include "utils/error.h"

namespace telvorn::cli {
class FlagSet;
}

namespace telvorn::exporter {

// The service configuration; the member initialisers are the defaults. YAML
// keys in the comments.
struct Config {
  logger::Config Logging;                  // log
  std::string Address = "0.0.0.0";         // address
  int64_t Port = 9125;                     // port
  std::string MetricsPath = "/metrics";    // metricsPath
  std::string TelemetryAddress;            // telemetryAddress (unused)
  int64_t TelemetryPort = 0;               // telemetryPort (unused)
  std::string TelemetryPath;               // telemetryPath (unused)
  std::string LogLevel;                    // logLevel (unused)
  std::string LogPath;                     // logPath (unused)
};

inline Config DefaultConfig() { return Config{}; }

// Decodes YAML text over `config`, all or nothing: on error `config` is
// untouched. Absent keys keep their value, unknown keys are ignored, an
// empty value resets a field (`log:` empty resets the whole logging record),
// integers must be plain (a quoted number is an error), max_age takes a
// duration text or an integer count of nanoseconds. No document at all
// (empty text, only comments) is success with nothing changed.
Status DecodeConfig(std::string_view yaml, Config& config);

// The default path of the configuration file.
inline constexpr std::string_view kDefaultConfigFile = "/etc/quenda-exporter/telvorn.yaml";

// Declares the "config" flag (short "c") on `fs`; once, at process start,
// after config::DeclareFlags.
void DeclareFlags(cli::FlagSet& fs);
// The config flag's value (the default before DeclareFlags/parsing).
const std::string& ConfigFile();

}  // namespace telvorn::exporter

namespace telvorn::exporter {

// Opening and reading a configuration file, split so that callers can tell
// an open failure from a read failure. Errors read "open <path>: <reason>",
// "read <path>: <reason>". ReadAndClose always closes `fd`.
Result<int> OpenConfigFile(std::string_view path);
Result<std::string> ReadAndClose(int fd, std::string_view path);
Result<std::string> ReadConfigFile(std::string_view path);

}  // namespace telvorn::exporter
