// The two bcache size parsers, on the text of one value.
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string_view>

#include "kstat/bcache.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view s(reinterpret_cast<const char*>(data), size);
  const auto u = telvorn::kstat::ParseBcacheSize(s);
  const auto i = telvorn::kstat::ParseBcacheSignedSize(s);
  // Without a sign the signed form is the unsigned one, saturated.
  if (!s.starts_with('-')) {
    if (u.has_value() != i.has_value()) std::abort();
    constexpr uint64_t kMax = std::numeric_limits<int64_t>::max();
    if (u && static_cast<uint64_t>(*i) != (*u < kMax ? *u : kMax)) std::abort();
  }
  return 0;
}
