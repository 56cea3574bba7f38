/*
 * Reads the configuration file a second time, into the scrape settings: stat, then OpenConfigFile,
 * ReadAndClose and DecodeSettings. A file that stat cannot reach is logged and counts as success,
 * leaving `record` unchanged.
 */
#include "exporter/unpack.h"

#include <cerrno>
#include <sys/stat.h>

#include <fmt/format.h>

#include "exporter/config.h"
#include "logger/logger.h"

namespace telvorn::exporter {

Status Unpack(config::Settings& record, std::string_view path) {
  logger::Logger& log = logger::ServiceLogger();
  const std::string p(path);
  struct stat st{};
  // Any stat failure, not only absence, is logged as "not found" and treated as success.
  if (::stat(p.c_str(), &st) != 0) {
    log.Error(fmt::format("{} file not found", p));
    return {};
  }
  auto fd = OpenConfigFile(p);
  if (!fd) {
    log.Error("Failed to open config file: " + fd.error().message());
    return std::unexpected(fd.error());
  }
  auto text = ReadAndClose(*fd, p);
  // A read failure is returned without logging, unlike an open failure.
  if (!text) return std::unexpected(text.error());
  return DecodeSettings(*text, record);
}

}  // namespace telvorn::exporter
