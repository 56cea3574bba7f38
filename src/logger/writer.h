#pragma once

#include <cstddef>
#include <string_view>

#include "utils/error.h"

namespace telvorn::logger {

// Where the service logger's records go: one whole record per call.
class Writer {
 public:
  virtual ~Writer() = default;
  // Returns the number of bytes written, or the error.
  virtual Result<size_t> Write(std::string_view bytes) = 0;
};

// Writes to a file descriptor it does not own (standard error by default).
class FdWriter : public Writer {
 public:
  explicit FdWriter(int fd = 2) : fd_(fd) {}
  Result<size_t> Write(std::string_view bytes) override;

 private:
  int fd_;
};

}  // namespace telvorn::logger
