#pragma once

#include <string_view>

#include "config/settings.h"
#include "utils/error.h"

namespace telvorn::exporter {

// The second reader of the configuration file, into the scrape-URI
// settings (keys "scrape_uri", "insecure"; others ignored). A file whose
// status cannot be taken is logged ("<path> file not found") and is success;
// an open failure is logged and returned; a file without any YAML document
// is the error "EOF". On error `record` keeps its values.
Status Unpack(config::Settings& record, std::string_view path);

// Decodes the first YAML document of `yaml` into `record`, all or nothing.
Status DecodeSettings(std::string_view yaml, config::Settings& record);

}  // namespace telvorn::exporter
