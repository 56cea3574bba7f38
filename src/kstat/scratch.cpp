#include "kstat/scratch.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace telvorn::kstat {

namespace {

// Reads up to `limit` bytes; `*more` tells whether the file goes on.
Result<std::string_view> ReadUpTo(const std::string& path, size_t limit, bool* more) {
  thread_local std::string buf;
  // A huge file's buffer is not kept for the thread's later reads.
  if (buf.size() > (1 << 20)) std::string().swap(buf);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::unexpected(ErrnoError(errno, "open", path));
  size_t len = 0;
  *more = false;
  for (;;) {
    if (len == buf.size()) buf.resize(std::clamp<size_t>(buf.size() * 2, 4096, limit + 1));
    // One byte past the limit tells whether the file goes on.
    const size_t want = std::min(buf.size(), limit + 1) - len;
    const ssize_t n = ::read(fd, buf.data() + len, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return std::unexpected(ErrnoError(err, "read", path));
    }
    if (n == 0) break;
    len += static_cast<size_t>(n);
    if (len > limit) {
      *more = true;
      len = limit;
      break;
    }
  }
  ::close(fd);
  return std::string_view(buf.data(), len);
}

}  // namespace

Result<std::string_view> ReadScratch(const std::string& path) {
  bool more = false;
  auto text = ReadUpTo(path, kMaxWholeFile, &more);
  if (text && more) return Fail("read " + path + ": file too large", ErrorKind::kIO);
  return text;
}

Result<std::string_view> ReadScratchPrefix(const std::string& path, size_t limit) {
  bool more = false;
  return ReadUpTo(path, limit, &more);
}

}  // namespace telvorn::kstat
