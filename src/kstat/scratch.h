#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "utils/error.h"

// Reads of /proc files into a buffer owned by the calling thread. The buffer
// keeps its size between reads, so once a thread has warmed up its scrapes
// neither allocate nor clear memory for their reads. A view stays valid until
// the thread's next read.
//
// Files are opened non-blocking, so that a FIFO planted under the root cannot
// stall a scrape.
namespace telvorn::kstat {

// Far above any real /proc file; a file that never ends stops here.
inline constexpr size_t kMaxWholeFile = 64 << 20;

// The whole file; longer than kMaxWholeFile fails with "file too large".
Result<std::string_view> ReadScratch(const std::string& path);

// At most the first `limit` bytes of the file; the rest is not read.
Result<std::string_view> ReadScratchPrefix(const std::string& path, size_t limit);

}  // namespace telvorn::kstat
