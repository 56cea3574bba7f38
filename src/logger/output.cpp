/*
 * Echoes text to standard output, flushing it at once, then logs the same text at info.
 */
#include "logger/output.h"

#include <cstdio>

#include "logger/logger.h"

namespace telvorn::logger {

void LogOutputText(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
  ServiceLogger().Info(text);
}

}  // namespace telvorn::logger
