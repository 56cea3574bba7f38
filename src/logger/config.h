#pragma once

#include <chrono>
#include <string>

namespace telvorn::logger {

// The logging record of the service configuration (YAML key "log").
struct Config {
  std::string Level = "debug";                                  // level
  std::string LogPath = "/var/log/quenda-exporter/telvorn.log";  // log_path
  std::string MaxSize = "10MB";                                 // max_size, read by ParseSize
  std::chrono::nanoseconds MaxAge = std::chrono::hours(168);    // max_age
};

}  // namespace telvorn::logger
