#include "server/setup_log.h"

#include <cstdint>
#include <limits>

#include <fmt/format.h>

#include "logger/init.h"
#include "logger/logger.h"
#include "logger/size.h"

namespace telvorn::server {

Status setupLog(const logger::Config& logging) {
  const auto size = logger::ParseSize(logging.MaxSize);
  if (!size) {
    logger::ServiceLogger().Error(fmt::format("Parsing log size failed: {}", size.error().message()));
    return std::unexpected(size.error());
  }
  // Sizes past the signed range would wrap negative and rotate on every
  // record; they mean "practically never" instead.
  constexpr uint64_t kMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  const int64_t maxSize = static_cast<int64_t>(*size > kMax ? kMax : *size);
  logger::Init(logger::NewFileRotator(logging.LogPath, maxSize, logging.MaxAge), logging.Level);
  return {};
}

}  // namespace telvorn::server
