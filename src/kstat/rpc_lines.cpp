#include "kstat/rpc_lines.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>

#include "utils/parse.h"
#include "utils/quote.h"

namespace telvorn::kstat::rpc {

namespace {

struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

Error TooLong() {
  return Error(fmt::format("line longer than {} bytes", kMaxLine), ErrorKind::kParse);
}

// Digits only, no sign, no overflow.
bool ParseDecimal(std::string_view s, uint64_t& v) {
  uint64_t n = 0;
  for (const char c : s) {
    const unsigned d = static_cast<unsigned char>(c) - static_cast<unsigned>('0');
    if (d > 9) return false;
    if (__builtin_mul_overflow(n, 10u, &n) || __builtin_add_overflow(n, d, &n)) return false;
  }
  v = n;
  return !s.empty();
}

}  // namespace

Status ForEachLine(const std::string& path, LineFn fn, void* ctx) {
  // O_NONBLOCK: a FIFO planted where the file should be must not block the
  // scrape; for regular and /proc files it changes nothing.
  Fd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
  if (f.fd < 0) return std::unexpected(ErrnoError(errno, "open", path));

  // Whole lines are handed out straight from `buf`; only a line that straddles
  // two reads is gathered in `carry`, which never exceeds kMaxLine.
  char buf[8192];
  std::string carry;
  for (;;) {
    const ssize_t n = ::read(f.fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(ErrnoError(errno, "read", path));
    }
    if (n == 0) break;
    std::string_view chunk(buf, static_cast<size_t>(n));
    for (size_t nl; (nl = chunk.find('\n')) != std::string_view::npos;) {
      std::string_view line = chunk.substr(0, nl);
      chunk.remove_prefix(nl + 1);
      if (!carry.empty()) {
        if (carry.size() + line.size() > kMaxLine) return std::unexpected(TooLong());
        carry.append(line);
        line = carry;
      } else if (line.size() > kMaxLine) {
        return std::unexpected(TooLong());
      }
      if (auto st = fn(ctx, line); !st) return st;
      carry.clear();
    }
    if (carry.size() + chunk.size() > kMaxLine) return std::unexpected(TooLong());
    carry.append(chunk);
  }
  // A last line without '\n' counts too.
  if (!carry.empty()) return fn(ctx, carry);
  return {};
}

Status SplitLine(std::string_view text, Line& out, std::string_view loose_key,
                 size_t loose_parsed) {
  out.key = {};
  out.count = 0;
  size_t i = 0;
  const size_t n = text.size();
  while (i < n && IsSpace(text[i])) ++i;
  size_t start = i;
  while (i < n && !IsSpace(text[i])) ++i;
  out.key = text.substr(start, i - start);
  const size_t parsed =
      !loose_key.empty() && out.key == loose_key ? loose_parsed : static_cast<size_t>(-1);
  for (;;) {
    while (i < n && IsSpace(text[i])) ++i;
    if (i == n) break;
    start = i;
    while (i < n && !IsSpace(text[i])) ++i;
    if (out.count < parsed) {
      const std::string_view field = text.substr(start, i - start);
      uint64_t v;
      if (!ParseDecimal(field, v)) {
        return Fail(fmt::format("{} line: {} is not an unsigned 64-bit decimal", Quote(out.key),
                                Quote(field)),
                    ErrorKind::kParse);
      }
      if (out.count < Line::kKept) out.head[out.count] = v;
    }
    ++out.count;
  }
  return {};
}

std::string CountedRule(size_t min) {
  return fmt::format("a count of at least {} followed by as many counters", min);
}

Status BadLine(std::string_view key, std::string_view rule, size_t got) {
  return Fail(fmt::format("{} line: want {}, got {} numbers", Quote(key), rule, got),
              ErrorKind::kParse);
}

}  // namespace telvorn::kstat::rpc
