#pragma once

#include <memory>
#include <string_view>

#include "logger/filerotator.h"

namespace telvorn::logger {

// Start-up logging: info level, standard error, plain text without
// timestamps (coloured when standard error is a terminal).
void InitDefaultLog();

// Configured logging. With a rotator: callers reported, the file format, the
// rotator the only output; without one, output, format and caller switch
// stay. The level name, compared without case: "info", "warn", "debug";
// anything else gives warning and two warning records saying so.
void Init(std::shared_ptr<FileRotator> rotator, std::string_view level);

}  // namespace telvorn::logger
