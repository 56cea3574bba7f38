#include "utils/error.h"

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace telvorn {

namespace {

ErrorKind KindOf(int err) {
  switch (err) {
    case ENOENT:
    case ENOTDIR:
      return ErrorKind::kNotExist;
    case EACCES:
    case EPERM:
      return ErrorKind::kPermission;
    case ETIMEDOUT:
    case EAGAIN:
      return ErrorKind::kTimeout;
    default:
      return ErrorKind::kIO;
  }
}

// strerror text in the lower-case form that system error texts use
// ("no such file or directory").
std::string ErrnoText(int err) {
  char buf[128];
  const char* text = strerror_r(err, buf, sizeof buf);
  std::string s(text);
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z' && (s.size() < 2 || s[1] < 'A' || s[1] > 'Z')) {
    s[0] = static_cast<char>(s[0] - 'A' + 'a');
  }
  return s;
}

}  // namespace

Error ErrnoError(int err, std::string_view op, std::string_view path) {
  // A system call without a file (adjtimex) reads as the bare errno text.
  if (op.empty() && path.empty()) return Error(ErrnoText(err), KindOf(err));
  return Error(fmt::format("{} {}: {}", op, path, ErrnoText(err)), KindOf(err));
}

}  // namespace telvorn
