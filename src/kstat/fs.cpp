/*
 * Implements the roots, the checked FS view and the file readers. Whole-file reads go through
 * ReadAll, which fills a growing string until end of file or one byte past a limit. FileBuffer
 * keeps that string between reads, and ReadFileView and ReadFilePrefixView share one FileBuffer
 * per thread. Attribute reads take a single read of at most kMaxAttrSize bytes into a stack buffer
 * and trim it. Directory listings drop "." and ".." and sort by bytes.
 */
#include "kstat/fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include <fmt/format.h>

#include "utils/parse.h"
#include "utils/quote.h"

namespace telvorn::kstat {

namespace {

std::string RootFromEnv(const char* var, const char* fallback) {
  const char* v = std::getenv(var);
  // An empty variable counts as unset: TELVORN_PROCFS set to "" still gives "/proc".
  return (v != nullptr && *v != '\0') ? std::string(v) : std::string(fallback);
}

Result<std::string> CheckRoot(std::string root) {
  struct stat st{};
  // stat follows symbolic links, so a link to a directory passes as a root; a failure is wrapped
  // as "could not read <root>: <errno text>".
  if (::stat(root.c_str(), &st) != 0) {
    const Error cause = ErrnoError(errno, "stat", root);
    return std::unexpected(Error::Wrap(
        fmt::format("could not read {}: {}", Quote(root), cause.message()), cause));
  }
  if (!S_ISDIR(st.st_mode)) {
    return Fail(fmt::format("mount point {} is not a directory", Quote(root)),
                ErrorKind::kInvalid);
  }
  return root;
}

constexpr int kReadFlags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;

// A buffer that grew past this for one huge file does not keep the memory.
constexpr size_t kKeptRoom = 1 << 20;

// Reads `fd` to its end into `room`, which grows as needed (never beyond
// limit + 1 bytes: one byte past the limit tells whether the file goes on)
// and is never shrunk. On success `len` is the length of the content.
int ReadAll(int fd, std::string& room, size_t limit, FileBuffer::Overlong overlong, size_t& len) {
  len = 0;
  for (;;) {
    if (len == room.size()) {
      // Doubles from at least 4096 bytes, capped at limit + 1: with limit 100 an empty room
      // becomes 101 bytes, and with limit 1 MiB it goes 4096, 8192 and on up to 1048577.
      room.resize(std::min(std::max<size_t>(room.size() * 2, 4096), limit + 1));
    }
    // A room kept from a read with a larger limit is still never read into past limit + 1.
    const size_t want = std::min(room.size(), limit + 1) - len;
    const ssize_t n = ::read(fd, room.data() + len, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return 0;
    len += static_cast<size_t>(n);
    // A 150-byte file with limit 100 reads 101 bytes here, then gives EFBIG under kFail or a
    // length of 100 under kCut, with the rest unread.
    if (len > limit) {
      if (overlong == FileBuffer::Overlong::kFail) return EFBIG;
      len = limit;
      return 0;
    }
  }
}

Result<std::string_view> ReadIntoThreadBuffer(const std::string& path, size_t limit,
                                              FileBuffer::Overlong overlong) {
  // Each thread has its own buffer, so the returned view ends at that thread's next ReadFileView
  // or ReadFilePrefixView.
  thread_local FileBuffer buf;
  Fd f{OpenForRead(path)};
  if (f.fd < 0) return std::unexpected(ErrnoError(errno, "open", path));
  if (const int err = buf.ReadFd(f.fd, limit, overlong); err != 0) {
    return std::unexpected(ErrnoError(err, "read", path));
  }
  return buf.text();
}

}  // namespace

std::string ProcRoot() { return RootFromEnv("TELVORN_PROCFS", "/proc"); }
std::string SysRoot() { return RootFromEnv("TELVORN_SYSFS", "/sys"); }

Result<FS> FS::OpenProc(std::string root) {
  auto checked = CheckRoot(std::move(root));
  if (!checked) return std::unexpected(checked.error());
  struct statfs sfs{};
  // Only the success of statfs is checked; the statistics themselves are not used.
  if (::statfs(checked->c_str(), &sfs) != 0) {
    return std::unexpected(ErrnoError(errno, "statfs", *checked));
  }
  return FS(std::move(*checked));
}

Result<FS> FS::OpenSys(std::string root) {
  auto checked = CheckRoot(std::move(root));
  if (!checked) return std::unexpected(checked.error());
  return FS(std::move(*checked));
}

std::string FS::Path(std::string_view rel) const {
  std::string p;
  p.reserve(root_.size() + 1 + rel.size());
  p += root_;
  p += '/';
  p += rel;
  return p;
}

int OpenForRead(const std::string& path) { return ::open(path.c_str(), kReadFlags); }

int OpenForReadAt(int dirfd, const char* name) { return ::openat(dirfd, name, kReadFlags); }

Fd::~Fd() {
  if (fd >= 0) ::close(fd);
}

int FileBuffer::Read(const std::string& path, size_t limit) {
  size_ = 0;
  Fd f{OpenForRead(path)};
  if (f.fd < 0) return errno;
  return ReadFd(f.fd, limit);
}

int FileBuffer::ReadFd(int fd, size_t limit, Overlong overlong) {
  size_ = 0;
  // A room grown past 1 MiB is released before reading; smaller rooms are reused as they are.
  if (room_.size() > kKeptRoom) std::string().swap(room_);
  size_t len = 0;
  const int err = ReadAll(fd, room_, limit, overlong, len);
  // On failure size_ stays 0, so text() is empty rather than a partial read.
  if (err == 0) size_ = len;
  return err;
}

Result<std::string_view> ReadFileView(const std::string& path) {
  return ReadIntoThreadBuffer(path, kMaxFileSize, FileBuffer::Overlong::kFail);
}

Result<std::string_view> ReadFilePrefixView(const std::string& path, size_t limit) {
  return ReadIntoThreadBuffer(path, limit, FileBuffer::Overlong::kCut);
}

Status ReadFileInto(const std::string& path, std::string& buf) {
  buf.clear();
  Fd f{OpenForRead(path)};
  if (f.fd < 0) return std::unexpected(ErrnoError(errno, "open", path));
  size_t len = 0;
  const int err = ReadAll(f.fd, buf, kMaxFileSize, FileBuffer::Overlong::kFail, len);
  // On success buf is cut to the content, and on failure it is emptied, so no partial read is left
  // in it.
  buf.resize(err == 0 ? len : 0);
  if (err != 0) return std::unexpected(ErrnoError(err, "read", path));
  return {};
}

Result<std::string> ReadFile(const std::string& path) {
  std::string buf;
  auto st = ReadFileInto(path, buf);
  if (!st) return std::unexpected(st.error());
  return buf;
}

Result<std::string> ReadSysAttr(const std::string& path) {
  Fd f{OpenForRead(path)};
  if (f.fd < 0) return std::unexpected(ErrnoError(errno, "open", path));
  std::string out;
  if (const int err = ReadSysAttrFd(f.fd, out); err != 0) {
    return std::unexpected(ErrnoError(err, "read", path));
  }
  return out;
}

int ReadSysAttr(const std::string& path, std::string& out) {
  out.clear();
  Fd f{OpenForRead(path)};
  if (f.fd < 0) return errno;
  return ReadSysAttrFd(f.fd, out);
}

int ReadSysAttrFd(int fd, std::string& out) {
  out.clear();
  char buf[kMaxAttrSize];
  ssize_t n;
  do {
    // Only one read: an attribute longer than 128 bytes is cut there, and an empty file gives an
    // empty string.
    n = ::read(fd, buf, sizeof buf);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return errno;
  out.assign(TrimSpace(std::string_view(buf, static_cast<size_t>(n))));
  return 0;
}

Result<std::vector<std::string>> ListDir(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return std::unexpected(ErrnoError(errno, "open", dir));
  std::vector<std::string> names;
  errno = 0;
  while (const dirent* e = ::readdir(d)) {
    const std::string_view name(e->d_name);
    // Every entry type is kept, links and directories included.
    if (name != "." && name != "..") names.emplace_back(name);
  }
  const int err = errno;
  ::closedir(d);
  if (err != 0) return std::unexpected(ErrnoError(err, "readdirent", dir));
  std::sort(names.begin(), names.end());
  return names;
}

bool IsDir(const std::string& path) {
  struct stat st{};
  // stat follows links, so a link to a directory counts; any stat failure, permission errors
  // included, gives false.
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool Exists(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace telvorn::kstat
