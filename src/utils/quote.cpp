/*
 * Escapes text in the style of a "%q" verb and checks UTF-8. Utf8SeqLen decodes one sequence and
 * rejects overlong, surrogate and out-of-range code points; ValidUtf8 walks the text with it, and
 * Quote copies each valid multi-byte sequence whole while escaping every other byte on its own.
 */
#include "utils/quote.h"

#include <cstdint>

namespace telvorn {

namespace {

// Length of the valid UTF-8 sequence at the start of `s`, or 0 when invalid.
size_t Utf8SeqLen(std::string_view s) {
  // Callers pass a non-empty view; s[0] is read without a size check.
  const auto b0 = static_cast<uint8_t>(s[0]);
  if (b0 < 0x80) return 1;
  size_t n;
  uint32_t cp;
  uint32_t min;
  if ((b0 & 0xE0) == 0xC0) {
    n = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    n = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    n = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (s.size() < n) return 0;
  for (size_t i = 1; i < n; ++i) {
    const auto b = static_cast<uint8_t>(s[i]);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  // The `min` test rejects overlong forms, e.g. a two-byte sequence whose value is below 0x80.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

}  // namespace

bool ValidUtf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    if (static_cast<uint8_t>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    const size_t n = Utf8SeqLen(s.substr(i));
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string Quote(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(s.size() + 2);
  out.push_back('"');
  size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<uint8_t>(s[i]);
    // A byte that starts no valid sequence, such as a lone 0xC3 at the end, falls through to the
    // switch and is written as \xc3.
    if (c >= 0x80) {
      const size_t n = Utf8SeqLen(s.substr(i));
      if (n > 0) {
        out.append(s.substr(i, n));
        i += n;
        continue;
      }
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\a': out += "\\a"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\v': out += "\\v"; break;
      default:
        // 0x7F and any byte of 0x80 or above that reaches here is not printable and gets the \xNN
        // form.
        if (c < 0x20 || c >= 0x7F) {
          out += "\\x";
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 0xF]);
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
    ++i;
  }
  out.push_back('"');
  return out;
}

}  // namespace telvorn
