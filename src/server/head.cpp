/*
 * Serves the health check as a small JSON object and the favicon as fixed bytes. EncodeHealthz
 * builds the JSON by hand, quoting each string through AppendJsonString, so the output can be
 * embedded in HTML. Both handlers set status 200 and a content type, fill the body, and mark the
 * response answered.
 */
#include "server/head.h"

#include <fmt/format.h>

#include "server/favicon.h"
#include "utils/quote.h"

namespace telvorn::server {

namespace {

// A JSON string literal, safe to embed in HTML: <, > and & as \u escapes,
// invalid UTF-8 as U+FFFD.
void AppendJsonString(std::string& out, std::string_view s) {
  out += '"';
  size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      // Copy a whole valid sequence, or replace one bad byte.
      size_t len = c >= 0xf0 ? 4 : c >= 0xe0 ? 3 : c >= 0xc0 ? 2 : 1;
      const std::string_view seq = s.substr(i, len);
      // A sequence cut short by the end of the string or failing validation emits one replacement
      // and advances a single byte, so the next bytes are checked again.
      if (len > 1 && seq.size() == len && ValidUtf8(seq)) {
        // U+2028 and U+2029 end lines in JavaScript.
        if (seq == "\u2028" || seq == "\u2029") {
          out += seq == "\u2028" ? "\\u2028" : "\\u2029";
        } else {
          out += seq;
        }
        i += len;
      } else {
        out += "\\ufffd";
        ++i;
      }
      continue;
    }
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '<':
      case '>':
      case '&':
        out += fmt::format("\\u{:04x}", c);
        break;
      default:
        if (c < 0x20) {
          out += fmt::format("\\u{:04x}", c);
        } else {
          out += static_cast<char>(c);
        }
    }
    ++i;
  }
  out += '"';
}

}  // namespace

std::string EncodeHealthz(const healthzResponse& r) {
  std::string out = "{\"status\":";
  AppendJsonString(out, r.Status);
  out += ",\"message\":";
  AppendJsonString(out, r.Message);
  out += "}\n";
  return out;
}

void ServeHealthz(std::string_view name, const HttpRequest& /*req*/, HttpResponse& res) {
  res.status = 200;
  res.Set("Content-Type", "application/json");
  // For the name "x" the message is "x is running normally.".
  res.body = EncodeHealthz({"ok", fmt::format("{} is running normally.", name)});
  res.answered = true;
}

// A view over the static bytes; nothing is copied at construction.
favicon::favicon() : body(reinterpret_cast<const char*>(kFaviconBytes), kFaviconSize) {}

void favicon::ServeHTTP(const HttpRequest& /*req*/, HttpResponse& res) const {
  res.status = 200;
  res.Set("Content-Type", "image/x-icon");
  // The bytes are copied into the response body on every request.
  res.body.assign(body);
  res.answered = true;
}

}  // namespace telvorn::server
