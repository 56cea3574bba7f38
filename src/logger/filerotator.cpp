#include "logger/filerotator.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

namespace telvorn::logger {

namespace {

// Creates `dir` and its missing parents with mode 0755; failures are left
// for the first open to report.
void MakeDirs(const std::string& dir) {
  if (dir.empty()) return;
  for (size_t pos = 1; pos <= dir.size(); ++pos) {
    if (pos == dir.size() || dir[pos] == '/') {
      ::mkdir(dir.substr(0, pos).c_str(), 0755);
    }
  }
}

std::string DirOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {};
  return slash == 0 ? "/" : path.substr(0, slash);
}

Result<int> CreateTruncated(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(ErrnoError(errno, "open", path));
  return fd;
}

// Removes the last `n` bytes written through `fd` and moves its offset back
// over them (the created file is not opened for appending).
bool TruncateTail(int fd, size_t n) {
  const off_t end = ::lseek(fd, 0, SEEK_CUR);
  if (end < static_cast<off_t>(n)) return false;
  const off_t start = end - static_cast<off_t>(n);
  return ::ftruncate(fd, start) == 0 && ::lseek(fd, start, SEEK_SET) == start;
}

}  // namespace

FileRotator::FileRotator(std::string basePath, int64_t maxSize,
                         std::chrono::nanoseconds maxAge, Clock now)
    : basePath(std::move(basePath)),
      maxSize(maxSize),
      maxAge(maxAge),
      now_(now ? std::move(now) : Clock([] { return std::chrono::system_clock::now(); })) {
  MakeDirs(DirOf(this->basePath));
}

FileRotator::~FileRotator() { (void)Close(); }

Status FileRotator::openCurrent() {
  struct stat st{};
  if (::stat(basePath.c_str(), &st) != 0) {
    if (errno != ENOENT) return std::unexpected(ErrnoError(errno, "stat", basePath));
    return createCurrent();
  }
  const int fd = ::open(basePath.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0) return std::unexpected(ErrnoError(errno, "open", basePath));
  current = fd;
  size = static_cast<int64_t>(st.st_size);
  startTime = std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
  return {};
}

Status FileRotator::createCurrent() {
  auto fd = CreateTruncated(basePath);
  if (!fd) return std::unexpected(fd.error());
  current = *fd;
  size = 0;
  startTime = now_();
  return {};
}

bool FileRotator::mustRotate() const {
  return size > maxSize || now_() - startTime > maxAge;
}

Status FileRotator::rotate() {
  // Whatever fails below, the old descriptor is not written to again: the
  // next record reopens the base file and tries the rotation anew.
  if (auto s = Close(); !s) return s;
  for (int n = keepFiles - 1; n >= 1; --n) {
    const std::string from = fmt::format("{}.{}", basePath, n);
    struct stat st{};
    if (::lstat(from.c_str(), &st) != 0) continue;
    if (n == keepFiles - 1) {
      if (::unlink(from.c_str()) != 0) return std::unexpected(ErrnoError(errno, "remove", from));
      continue;
    }
    const std::string to = fmt::format("{}.{}", basePath, n + 1);
    if (::rename(from.c_str(), to.c_str()) != 0) {
      return std::unexpected(ErrnoError(errno, "rename", from));
    }
  }
  const std::string first = basePath + ".1";
  if (::rename(basePath.c_str(), first.c_str()) != 0) {
    return std::unexpected(ErrnoError(errno, "rename", basePath));
  }
  return createCurrent();
}

Result<size_t> FileRotator::Write(std::string_view bytes) {
  if (current < 0) {
    if (auto s = openCurrent(); !s) return std::unexpected(s.error());
  }
  if (mustRotate()) {
    if (auto s = rotate(); !s) return std::unexpected(s.error());
  }
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(current, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      const Error e = ErrnoError(errno, "write", basePath);
      // A full disk takes part of a record and then fails. Cut that part off
      // again: left behind, it would run into the next record's line.
      if (done > 0 && !TruncateTail(current, done)) size += static_cast<int64_t>(done);
      return std::unexpected(e);
    }
    done += static_cast<size_t>(n);
  }
  size += static_cast<int64_t>(done);
  return done;
}

Status FileRotator::Close() {
  if (current < 0) return {};
  const int fd = current;
  current = -1;
  if (::close(fd) != 0) return std::unexpected(ErrnoError(errno, "close", basePath));
  return {};
}

std::shared_ptr<FileRotator> NewFileRotator(std::string path, int64_t maxSize,
                                            std::chrono::nanoseconds maxAge) {
  return std::make_shared<FileRotator>(std::move(path), maxSize, maxAge);
}

}  // namespace telvorn::logger
