#include "metrics/drbd_scanner.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "utils/parse.h"

namespace telvorn::metrics {

drbdWordScanner::~drbdWordScanner() {
  if (fd_ >= 0) ::close(fd_);
}

bool drbdWordScanner::Next(std::string_view& word) {
  if (err_) return false;
  for (;;) {
    while (pos_ < end_ && IsSpace(buf_[pos_])) ++pos_;
    size_t i = pos_;
    while (i < end_ && !IsSpace(buf_[i])) ++i;
    // A word is complete when white space follows it, or the file ends.
    if (i < end_ || (eof_ && i > pos_)) {
      if (i - pos_ > kMaxWord) break;
      word = std::string_view(buf_.data() + pos_, i - pos_);
      pos_ = i;
      return true;
    }
    if (eof_) return false;
    if (end_ - pos_ > kMaxWord) break;
    // Keep the partial word at the front and read more behind it. The buffer
    // stops one byte past the longest word, which is how an overlong one shows.
    std::memmove(buf_.data(), buf_.data() + pos_, end_ - pos_);
    end_ -= pos_;
    pos_ = 0;
    if (end_ == buf_.size()) buf_.resize(std::clamp<size_t>(buf_.size() * 2, 4096, kMaxWord + 1));
    const ssize_t n = ::read(fd_, buf_.data() + end_, buf_.size() - end_);
    if (n < 0) {
      if (errno == EINTR) continue;
      err_ = ErrnoError(errno, "read", path_);
      return false;
    }
    if (n == 0) eof_ = true;
    end_ += static_cast<size_t>(n);
  }
  err_ = Error("token too long", ErrorKind::kInvalid);
  return false;
}

}  // namespace telvorn::metrics
