/*
 * Reads small files opened read-only and non-blocking: Read fills the caller's reused FileBuffer
 * with a whole file up to its limit, and ReadAttrOnce keeps one short read; both return 0 or an
 * errno value.
 */
#include "kstat/sysfile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "utils/parse.h"

namespace telvorn::kstat {

namespace {

// Closes the descriptor on every return path; a returned errno is evaluated before the destructor
// runs close, so close cannot change it.
struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

int OpenRead(const std::string& path) {
  return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
}

}  // namespace

int FileBuffer::Read(const std::string& path) {
  // A failed read leaves text() empty.
  size_ = 0;
  Fd f{OpenRead(path)};
  if (f.fd < 0) return errno;
  size_t have = 0;
  for (;;) {
    const ssize_t n = ::read(f.fd, data_.get() + have, limit_ + 1 - have);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) break;
    have += static_cast<size_t>(n);
    if (have > limit_) return EFBIG;
  }
  size_ = have;
  return 0;
}

int ReadAttrOnce(const std::string& path, std::string& out) {
  out.clear();
  Fd f{OpenRead(path)};
  if (f.fd < 0) return errno;
  char buf[128];
  ssize_t n;
  do {
    n = ::read(f.fd, buf, sizeof buf);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return errno;
  out.assign(TrimSpace(std::string_view(buf, static_cast<size_t>(n))));
  return 0;
}

}  // namespace telvorn::kstat
