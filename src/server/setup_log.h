#pragma once

#include "logger/config.h"
#include "utils/error.h"

namespace telvorn::server {

// The log set-up step: parses MaxSize, creates the FileRotator on LogPath
// and switches the service logger to it at Level. An unusable size is
// logged ("Parsing log size failed: ...") and returned, and the logger
// stays as it was.
Status setupLog(const logger::Config& logging);

}  // namespace telvorn::server
