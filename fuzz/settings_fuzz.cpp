// The YAML decoder of the scrape-URI settings (the second configuration read).
#include <cstdint>
#include <string_view>

#include "config/settings.h"
#include "exporter/unpack.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  telvorn::config::Settings settings;
  (void)telvorn::exporter::DecodeSettings(
      std::string_view(reinterpret_cast<const char*>(data), size), settings);
  return 0;
}
