#pragma once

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

// The whole file, read with plain read(2) until end of file.
Result<std::string> ReadFile(const std::string& path);
// The same into `buf` (cleared first), so a caller can reuse its buffer.
Status ReadFileInto(const std::string& path, std::string& buf);

// A sysfs attribute: one read(2) of at most 128 bytes, white space trimmed at
// both ends. Longer files are cut at 128 bytes.
Result<std::string> ReadSysAttr(const std::string& path);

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
