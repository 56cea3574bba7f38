#pragma once

#include <string>
#include <string_view>

#include "utils/error.h"

namespace telvorn::expo {

// A gzip stream of `in` at zlib's default level.
Result<std::string> Gzip(std::string_view in);
// A zstd frame of `in` at level 1, the fastest of the regular levels (the
// negative levels give up most of the ratio).
Result<std::string> Zstd(std::string_view in);

}  // namespace telvorn::expo
