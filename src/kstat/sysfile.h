#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

// Bounded reads of small sysfs files, for readers that run many times per
// scrape. They return 0 or an errno value instead of an Error, so that a
// caller can tell a missing file or an unsupported attribute apart cheaply
// and build the error text only when it needs one.
//
// Files are opened non-blocking: a FIFO or a terminal planted in a tree must
// not stall a scrape, and a device that never ends is cut off by the limit.
namespace telvorn::kstat {

// One buffer reused for every file of a read, so a tree of small files costs
// one allocation. Not thread-safe; each read of a tree makes its own.
class FileBuffer {
 public:
  explicit FileBuffer(size_t limit) : limit_(limit), data_(new char[limit + 1]) {}

  // The whole file at `path`; a file longer than the limit gives EFBIG.
  // On success text() shows the content until the next Read.
  int Read(const std::string& path);
  std::string_view text() const { return {data_.get(), size_}; }

 private:
  size_t limit_;
  std::unique_ptr<char[]> data_;  // limit_ + 1 bytes: one more tells "longer"
  size_t size_ = 0;
};

// A sysfs attribute: one read(2) of at most 128 bytes, white space trimmed at
// both ends, into `out`.
int ReadAttrOnce(const std::string& path, std::string& out);

}  // namespace telvorn::kstat
