#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "utils/error.h"

// The base of every kernel statistics reader: the two roots, a checked view of
// a root, and the few file operations the readers are built from. Nothing here
// keeps a file open; each call opens, reads and closes.
namespace telvorn::kstat {

// "/proc" and "/sys", or $TELVORN_PROCFS and $TELVORN_SYSFS when set and
// non-empty (containers that mount the host's trees elsewhere, and tests).
std::string ProcRoot();
std::string SysRoot();

// A view of a mounted tree. Opening checks that the root is a directory (and,
// for /proc, that its file-system statistics can be read); afterwards the view
// only names paths under the root.
class FS {
 public:
  static Result<FS> OpenProc(std::string root);
  static Result<FS> OpenSys(std::string root);

  const std::string& root() const { return root_; }
  // root + "/" + rel; `rel` has no leading slash.
  std::string Path(std::string_view rel) const;

 private:
  explicit FS(std::string root) : root_(std::move(root)) {}
  std::string root_;
};

// Every read opens its file with O_NONBLOCK, so that a FIFO or a terminal
// planted in a tree cannot stall a scrape (regular, /proc and sysfs files
// ignore it), and with O_NOCTTY, so that a terminal never becomes the
// service's own. -1 with errno set on failure.
int OpenForRead(const std::string& path);
// The same for `name` under the open directory `dirfd`.
int OpenForReadAt(int dirfd, const char* name);

// Owns a descriptor (or -1) and closes it on every path out of a read.
struct Fd {
  int fd;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd();
};

// Far above any real /proc or sysfs file; a file that never ends (a device
// linked into a tree) stops here.
inline constexpr size_t kMaxFileSize = 64 << 20;

// Room for whole-file reads, kept from file to file: a reader of many small
// files, or a thread's reads scrape after scrape, neither allocate nor clear
// memory once it has grown (the room a file over 1 MiB took is given back at
// the next read). Results are 0 or an errno value, so that a caller can tell
// a missing file apart cheaply and build an error text only when it needs
// one. Not thread-safe.
class FileBuffer {
 public:
  // What a file longer than the limit gives: EFBIG, or its first bytes.
  enum class Overlong { kFail, kCut };

  // The whole file at `path`; EFBIG when it goes on past `limit` bytes. On
  // success text() shows the content until the next read.
  int Read(const std::string& path, size_t limit = kMaxFileSize);
  // The same from an open descriptor, which stays open. With kCut a longer
  // file gives its first `limit` bytes and the rest is not read.
  int ReadFd(int fd, size_t limit = kMaxFileSize, Overlong overlong = Overlong::kFail);

  std::string_view text() const { return {room_.data(), size_}; }

 private:
  std::string room_;  // its size is the room to read into; never cleared
  size_t size_ = 0;
};

// The whole file in a FileBuffer owned by the calling thread, valid until the
// thread's next ReadFileView or ReadFilePrefixView: for readers that run on
// every scrape. Fails "open <path>: ..." or "read <path>: ..." with the
// errno's text, "read <path>: file too large" past kMaxFileSize.
Result<std::string_view> ReadFileView(const std::string& path);
// At most the first `limit` bytes of the file, the same way; the rest is not
// read.
Result<std::string_view> ReadFilePrefixView(const std::string& path, size_t limit);

// The whole file, with the errors of ReadFileView.
Result<std::string> ReadFile(const std::string& path);
// The same into `buf` (cleared first), so a caller can reuse its buffer.
Status ReadFileInto(const std::string& path, std::string& buf);

// A sysfs attribute: one read(2) of at most kMaxAttrSize bytes, white space
// trimmed at both ends. Longer files are cut there.
inline constexpr size_t kMaxAttrSize = 128;
Result<std::string> ReadSysAttr(const std::string& path);
// The same into `out`, as 0 or the errno value of opening or reading.
int ReadSysAttr(const std::string& path, std::string& out);
// The same from an open descriptor, which stays open.
int ReadSysAttrFd(int fd, std::string& out);

// Names of the entries of `dir` (without "." and ".."), in byte order.
Result<std::vector<std::string>> ListDir(const std::string& dir);
// The same, keeping only names for which `match(name)` is true.
template <typename Pred>
Result<std::vector<std::string>> ListDir(const std::string& dir, Pred&& match) {
  auto names = ListDir(dir);
  if (!names) return names;
  std::erase_if(*names, [&](const std::string& n) { return !match(n); });
  return names;
}

bool IsDir(const std::string& path);
bool Exists(const std::string& path);

}  // namespace telvorn::kstat
