#include "kstat/scratch.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace telvorn::kstat {

Result<std::string_view> ReadScratch(const std::string& path, size_t limit) {
  thread_local std::string buf;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(ErrnoError(errno, "open", path));
  size_t len = 0;
  while (len < limit) {
    if (len == buf.size()) buf.resize(std::max<size_t>(4096, buf.size() * 2));
    const ssize_t n = ::read(fd, buf.data() + len, std::min(buf.size(), limit) - len);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return std::unexpected(ErrnoError(err, "read", path));
    }
    if (n == 0) break;
    len += static_cast<size_t>(n);
  }
  ::close(fd);
  return std::string_view(buf.data(), len);
}

}  // namespace telvorn::kstat
