/*
 * Writes the whole buffer, looping over partial writes and retrying on EINTR. Any other failure
 * returns an errno error that names /dev/stderr for fd 2.
 */
#include "logger/writer.h"

#include <cerrno>
#include <unistd.h>

namespace telvorn::logger {

Result<size_t> FdWriter::Write(std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(ErrnoError(errno, "write", fd_ == 2 ? "/dev/stderr" : "fd"));
    }
    done += static_cast<size_t>(n);
  }
  return done;
}

}  // namespace telvorn::logger
