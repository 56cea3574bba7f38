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
  return (v != nullptr && *v != '\0') ? std::string(v) : std::string(fallback);
}

Result<std::string> CheckRoot(std::string root) {
  struct stat st{};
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

// Closes a descriptor on every path out of a read.
struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

std::string ProcRoot() { return RootFromEnv("TELVORN_PROCFS", "/proc"); }
std::string SysRoot() { return RootFromEnv("TELVORN_SYSFS", "/sys"); }

Result<FS> FS::OpenProc(std::string root) {
  auto checked = CheckRoot(std::move(root));
  if (!checked) return std::unexpected(checked.error());
  struct statfs sfs{};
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

Status ReadFileInto(const std::string& path, std::string& buf) {
  buf.clear();
  Fd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (f.fd < 0) return std::unexpected(ErrnoError(errno, "open", path));
  // /proc files report size 0, so grow as we go; most fit the first chunk.
  size_t chunk = 4096;
  for (;;) {
    const size_t old = buf.size();
    buf.resize(old + chunk);
    const ssize_t n = ::read(f.fd, buf.data() + old, chunk);
    if (n < 0) {
      if (errno == EINTR) {
        buf.resize(old);
        continue;
      }
      const int err = errno;
      buf.clear();
      return std::unexpected(ErrnoError(err, "read", path));
    }
    buf.resize(old + static_cast<size_t>(n));
    if (n == 0) return {};
    if (chunk < (1u << 20)) chunk *= 2;
  }
}

Result<std::string> ReadFile(const std::string& path) {
  std::string buf;
  auto st = ReadFileInto(path, buf);
  if (!st) return std::unexpected(st.error());
  return buf;
}

Result<std::string> ReadSysAttr(const std::string& path) {
  Fd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (f.fd < 0) return std::unexpected(ErrnoError(errno, "open", path));
  char buf[128];
  ssize_t n;
  do {
    n = ::read(f.fd, buf, sizeof buf);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return std::unexpected(ErrnoError(errno, "read", path));
  return std::string(TrimSpace(std::string_view(buf, static_cast<size_t>(n))));
}

Result<std::vector<std::string>> ListDir(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return std::unexpected(ErrnoError(errno, "open", dir));
  std::vector<std::string> names;
  errno = 0;
  while (const dirent* e = ::readdir(d)) {
    const std::string_view name(e->d_name);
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
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool Exists(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace telvorn::kstat
