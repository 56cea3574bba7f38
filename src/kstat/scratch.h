#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "utils/error.h"

namespace telvorn::kstat {

// Reads at most `limit` bytes of the file at `path` into a buffer owned by
// the calling thread and returns a view of them, valid until the thread's
// next ReadScratch. The buffer keeps its size between reads, so a scrape
// neither allocates nor clears memory for its reads once it has warmed up.
Result<std::string_view> ReadScratch(const std::string& path, size_t limit = SIZE_MAX);

}  // namespace telvorn::kstat
