/*
 * Implements the header lookup, header replacement and plain-error answer of the handler-facing
 * request and response types. Every header name comparison goes through one case-insensitive
 * equality, so "content-type" and "Content-Type" count as the same header, both when reading
 * request headers and when replacing response headers.
 */
#include "server/http.h"

#include <strings.h>

#include <algorithm>

namespace telvorn::server {

namespace {

bool SameName(std::string_view a, std::string_view b) {
  // The lengths are compared first, so strncasecmp compares exactly that many bytes of each name
  // and never reads past the shorter one.
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

std::string HttpRequest::Header(std::string_view name) const {
  std::string joined;
  bool first = true;
  for (const auto& [k, v] : headers) {
    if (!SameName(k, name)) continue;
    if (!first) joined += ',';
    joined += v;
    first = false;
  }
  return joined;
}

void HttpResponse::Set(std::string_view name, std::string value) {
  std::erase_if(headers, [&](const auto& h) { return SameName(h.first, name); });
  headers.emplace_back(std::string(name), std::move(value));
}

void HttpResponse::PlainError(int code, std::string_view text) {
  status = code;
  Set("Content-Type", "text/plain; charset=utf-8");
  Set("X-Content-Type-Options", "nosniff");
  body.assign(text);
  body += '\n';
  answered = true;
}

}  // namespace telvorn::server
