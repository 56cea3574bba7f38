#pragma once

#include <chrono>
#include <string_view>

#include "utils/error.h"

namespace telvorn {

// A duration as signed decimal numbers with unit suffixes ns, us (or µs),
// ms, s, m, h, e.g. "1s", "500ms", "1m30s", "-1.5h"; "0" needs no unit.
// Errors: `invalid duration "x"`, `missing unit in duration "x"`,
// `unknown unit "u" in duration "x"` (kind kParse).
Result<std::chrono::nanoseconds> ParseDuration(std::string_view s);

}  // namespace telvorn
