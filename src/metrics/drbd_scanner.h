#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "utils/error.h"

namespace telvorn::metrics {

// Reads an open file as words (runs of non-white-space) through a bounded
// buffer, so a file of any size costs at most one word's worth of memory.
// Owns the descriptor and closes it on destruction.
class drbdWordScanner {
 public:
  static constexpr size_t kMaxWord = 64 * 1024;

  drbdWordScanner(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~drbdWordScanner();
  drbdWordScanner(const drbdWordScanner&) = delete;
  drbdWordScanner& operator=(const drbdWordScanner&) = delete;

  // The next word, valid until the next call; false at the end of the file
  // or on an error (see error()).
  bool Next(std::string_view& word);

  // A read error, or "token too long" for a word over kMaxWord bytes.
  const std::optional<Error>& error() const { return err_; }

 private:
  int fd_;
  std::string path_;
  std::string buf_;
  size_t pos_ = 0;  // first unread byte
  size_t end_ = 0;  // end of the bytes read
  bool eof_ = false;
  std::optional<Error> err_;
};

}  // namespace telvorn::metrics
