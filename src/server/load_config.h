#pragma once

#include <string_view>

#include "exporter/config.h"

namespace telvorn::server {

// The first reader of the configuration file, into the service
// configuration. Never fails: an unreadable or undecodable file is logged
// ("Failed to read config file: ..." / "Failed to parse config file: ...",
// then "Use default config") and leaves `common` as it was.
void loadConfig(exporter::Config& common, std::string_view path);

}  // namespace telvorn::server
