#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "logger/writer.h"

namespace telvorn::logger {

// The log file and its rotated copies "<basePath>.1" (newest) to ".4"
// (oldest). The file is opened (appended to if it exists) on the first
// write; before each write it is rotated when it is larger than maxSize or
// older than maxAge. Not thread-safe: the service logger's lock serialises
// every call.
class FileRotator : public Writer {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;

  // Creates the directory of `basePath` (and its parents, mode 0755) if
  // missing; a failure there shows at the first write. Opens nothing.
  // `now` is the clock used for ages; the system clock by default.
  FileRotator(std::string basePath, int64_t maxSize, std::chrono::nanoseconds maxAge,
              Clock now = nullptr);
  ~FileRotator() override;
  FileRotator(const FileRotator&) = delete;
  FileRotator& operator=(const FileRotator&) = delete;

  // Writes one whole record. On an error the record is not written; a later
  // call retries opening (and rotating) the file.
  Result<size_t> Write(std::string_view bytes) override;

  // Closes the current file, if any.
  Status Close();

  static constexpr int keepFiles = 5;  // the current file and four rotated

 private:
  Status openCurrent();
  // A new, empty base file: its size and age start over.
  Status createCurrent();
  bool mustRotate() const;
  Status rotate();

  std::string basePath;
  int64_t maxSize;
  std::chrono::nanoseconds maxAge;
  int current = -1;  // file descriptor, -1 for none
  int64_t size = 0;
  std::chrono::system_clock::time_point startTime;
  Clock now_;
};

std::shared_ptr<FileRotator> NewFileRotator(std::string path, int64_t maxSize,
                                            std::chrono::nanoseconds maxAge);

}  // namespace telvorn::logger
