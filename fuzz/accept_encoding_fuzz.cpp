// The Accept-Encoding header negotiation.
#include <cstdint>
#include <string_view>

#include "expo/negotiate.h"

// Arbitrary bytes serve as the header value. The result is discarded, so only crashes or sanitizer
// reports count.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)telvorn::expo::NegotiateCoding(
      std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
