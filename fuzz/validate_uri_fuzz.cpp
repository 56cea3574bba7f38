// The scrape URI check.
#include <cstdint>
#include <string_view>

#include "utils/validate_uri.h"

// Only crashes and sanitizer reports count; the validation result is ignored.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)telvorn::ValidateURI(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
