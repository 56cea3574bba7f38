// The parser of the control-group controller table.
#include <cstdint>
#include <string_view>

#include "kstat/cgroups.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)telvorn::kstat::ParseCgroupSummaries(
      std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
