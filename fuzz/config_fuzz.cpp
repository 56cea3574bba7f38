// The YAML decoder of the service configuration, over the defaults.
#include <cstdint>
#include <string_view>

#include "exporter/config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  telvorn::exporter::Config config = telvorn::exporter::DefaultConfig();
  (void)telvorn::exporter::DecodeConfig(
      std::string_view(reinterpret_cast<const char*>(data), size), config);
  return 0;
}
