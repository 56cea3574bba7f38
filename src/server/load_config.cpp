/*
 * Reads the configuration file at path and decodes it into common, logging the outcome through the
 * service logger. A read or decode failure is logged and returns early; success logs the path and
 * then a second confirmation line.
 */
#include "server/load_config.h"

#include <fmt/format.h>

#include "logger/logger.h"

namespace telvorn::server {

void loadConfig(exporter::Config& common, std::string_view path) {
  logger::Logger& log = logger::ServiceLogger();
  auto text = exporter::ReadConfigFile(path);
  if (!text) {
    log.Error(fmt::format("Failed to read config file: {}", text.error().message()));
    log.Info("Use default config");
    return;
  }
  if (auto s = exporter::DecodeConfig(*text, common); !s) {
    log.Error(fmt::format("Failed to parse config file: {}", s.error().message()));
    log.Info("Use default config");
    return;
  }
  log.Info(fmt::format("Loaded config file from: {}", path));
  log.Info("CommonConfig file loaded");
}

}  // namespace telvorn::server
