// The DRBD word scanner over a file holding the input: it must give the same
// words as a plain split at white space.
#include <fcntl.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "metrics/drbd_scanner.h"
#include "temp_tree.h"
#include "utils/parse.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static telvorn::fuzz::TempTree tree;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  tree.Write("drbd", text);
  const std::string path = tree.root() + "/drbd";
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) std::abort();
  telvorn::metrics::drbdWordScanner words(fd, path);

  const auto want = telvorn::Fields(text);
  size_t i = 0;
  std::string_view w;
  while (words.Next(w)) {
    if (i >= want.size() || w != want[i]) std::abort();
    ++i;
  }
  // Inputs stay far below the word limit, so the scanner must end cleanly.
  if (words.error() || i != want.size()) std::abort();
  return 0;
}
