#pragma once

#include <cstdint>
#include <string_view>

#include "utils/error.h"

namespace telvorn::logger {

// A human-readable byte size: a decimal number (commas ignored, a fraction
// allowed) and an optional unit, case-insensitive, blanks allowed between:
// "", "b"; "k"/"kb" = 1000, "ki"/"kib" = 1024; likewise m, g, t, p, e.
// "10MB" is 10,000,000. The product is cut to a whole number. Errors:
// `invalid size number "x"`, "unhandled size name: %v", "too large: %v"
// (2^64 or more).
Result<uint64_t> ParseSize(std::string_view s);

}  // namespace telvorn::logger
