// The Accept header negotiation.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "expo/negotiate.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto n =
      telvorn::expo::NegotiateFormat(std::string_view(reinterpret_cast<const char*>(data), size));
  // Aborts when negotiation yields no content type, so every input must settle on some format.
  if (n.ContentType().empty()) std::abort();
  return 0;
}
