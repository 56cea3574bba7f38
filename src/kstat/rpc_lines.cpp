#include "kstat/rpc_lines.h"

#include <fmt/format.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "kstat/fs.h"
#include "utils/quote.h"

namespace telvorn::kstat::rpc {

namespace {

// Byte classes for the splitter: white space as IsSpace has it, digits, other.
enum : uint8_t { kOther, kSpace, kDigit };
constexpr auto kClass = [] {
  std::array<uint8_t, 256> t{};
  for (const char c : {' ', '\t', '\n', '\r', '\v', '\f'}) t[static_cast<uint8_t>(c)] = kSpace;
  for (int c = '0'; c <= '9'; ++c) t[c] = kDigit;
  return t;
}();

uint8_t ClassOf(char c) { return kClass[static_cast<uint8_t>(c)]; }

// All digits; false when the value does not fit 64 bits.
bool CheckedDecimal(std::string_view digits, uint64_t& v) {
  v = 0;
  for (const char c : digits) {
    if (__builtin_mul_overflow(v, 10u, &v) ||
        __builtin_add_overflow(v, static_cast<unsigned>(c - '0'), &v)) {
      return false;
    }
  }
  return true;
}

Error TooLong() {
  return Error(fmt::format("line longer than {} bytes", kMaxLine), ErrorKind::kParse);
}

}  // namespace

Status ForEachLine(const std::string& path, LineFn fn, void* ctx) {
  Fd f{OpenForRead(path)};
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
  const char* p = text.data();
  const char* const end = p + text.size();
  while (p < end && ClassOf(*p) == kSpace) ++p;
  const char* start = p;
  while (p < end && ClassOf(*p) != kSpace) ++p;
  out.key = std::string_view(start, static_cast<size_t>(p - start));
  out.count = 0;
  const size_t parsed =
      !loose_key.empty() && out.key == loose_key ? loose_parsed : static_cast<size_t>(-1);
  // One pass per field: scan and convert together, since this runs for every
  // family of every scrape.
  for (;;) {
    while (p < end && ClassOf(*p) == kSpace) ++p;
    if (p == end) return {};
    start = p;
    // Up to 19 digits cannot overflow; only longer fields take the checked way.
    uint64_t v = 0;
    for (; p < end && ClassOf(*p) == kDigit; ++p) v = v * 10 + static_cast<uint64_t>(*p - '0');
    bool ok = p > start;
    if (p < end && ClassOf(*p) != kSpace) {
      ok = false;
      while (p < end && ClassOf(*p) != kSpace) ++p;
    }
    if (ok && p - start > 19) ok = CheckedDecimal(std::string_view(start, p), v);
    if (out.count < parsed) {
      if (!ok) {
        const std::string_view field(start, static_cast<size_t>(p - start));
        return Fail(fmt::format("{} line: {} is not an unsigned 64-bit decimal", Quote(out.key),
                                Quote(field)),
                    ErrorKind::kParse);
      }
      if (out.count < Line::kKept) out.head[out.count] = v;
    }
    ++out.count;
  }
}

std::string CountedRule(size_t min) {
  return fmt::format("a count of at least {} followed by as many counters", min);
}

Status BadLine(std::string_view key, std::string_view rule, size_t got) {
  return Fail(fmt::format("{} line: want {}, got {} numbers", Quote(key), rule, got),
              ErrorKind::kParse);
}

Status NameParseError(const std::string& path, Status st) {
  if (st || !st.error().Is(ErrorKind::kParse)) return st;
  return std::unexpected(
      Error::Wrap(fmt::format("error parsing {}: {}", path, st.error().message()), st.error()));
}

}  // namespace telvorn::kstat::rpc
