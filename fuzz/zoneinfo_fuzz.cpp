// The zoneinfo parser.
#include <cstdint>
#include <string_view>

#include "kstat/zoneinfo.h"

// Feeds the raw bytes as text; the parse result is discarded, only crashes matter.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)telvorn::kstat::ParseZoneinfo(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
