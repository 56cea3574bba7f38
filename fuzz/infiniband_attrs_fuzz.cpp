// The text parsers of an InfiniBand port's state, phys_state and rate.
#include <cstdint>
#include <string_view>

#include "kstat/infiniband.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)telvorn::kstat::ParseIBState(text);
  (void)telvorn::kstat::ParseIBRate(text);
  return 0;
}
