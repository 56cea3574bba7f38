/*
 * Routes a request by its decoded path. Serve first normalises the path with CleanPath; if that
 * changes it, the answer is a 301 redirect to the clean form, keeping the raw query. Otherwise an
 * exact pattern match is tried, then the longest registered pattern ending in "/" that prefixes
 * the path. With neither, the answer is 404. Handle registers patterns and rejects those without a
 * leading slash or already present.
 */
#include "server/router.h"

#include <fmt/format.h>

#include <vector>

namespace telvorn::server {

namespace {

// Percent-encodes what may not stand in a path of a Location header.
std::string EscapePath(std::string_view p) {
  static constexpr std::string_view kKeep = "-._~/!$&'()*+,;=:@";
  std::string out;
  for (unsigned char c : p) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
        kKeep.find(static_cast<char>(c)) != std::string_view::npos) {
      out += static_cast<char>(c);
    } else {
      // For example, a space becomes "%20" and byte 0xE9 becomes "%E9". Iterating as unsigned char
      // keeps bytes at or above 0x80 positive, so they format as exactly two hex digits.
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

std::string HtmlEscape(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '&':
        out += "&amp;";
        break;
      case '"':
        out += "&#34;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

void Redirect(const HttpRequest& req, HttpResponse& res, const std::string& path) {
  std::string location = EscapePath(path);
  if (!req.query.empty()) location += "?" + req.query;
  res.status = 301;
  res.Set("Location", location);
  res.Set("Content-Type", "text/html; charset=utf-8");
  res.body = fmt::format("<a href=\"{}\">Moved Permanently</a>.\n", HtmlEscape(location));
  res.answered = true;
}

}  // namespace

// Worked example: "/a/./b/../c//" keeps parts a and c, giving "/a/c", then keeps its trailing
// slash as "/a/c/". Both "" and "/.." become "/".
std::string CleanPath(std::string_view path) {
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    const std::string_view el = path.substr(i, j - i);
    if (el == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!el.empty() && el != ".") {
      parts.push_back(el);
    }
    i = j + 1;
  }
  std::string out;
  for (auto el : parts) {
    out += '/';
    out += el;
  }
  // A trailing slash names a subtree and stays.
  if (out.empty() || path.ends_with('/')) out += '/';
  return out;
}

Status Router::Handle(std::string pattern, Handler handler) {
  if (pattern.empty() || pattern.front() != '/') {
    return Fail(fmt::format("invalid route pattern \"{}\": it must begin with \"/\"", pattern),
                ErrorKind::kInvalid);
  }
  if (routes_.contains(pattern)) {
    return Fail(fmt::format("route \"{}\" is already taken", pattern), ErrorKind::kInvalid);
  }
  routes_.emplace(std::move(pattern), std::move(handler));
  return {};
}

void Router::Serve(const HttpRequest& req, HttpResponse& res) const {
  const std::string clean = CleanPath(req.path);
  if (clean != req.path) return Redirect(req, res, clean);

  if (auto it = routes_.find(req.path); it != routes_.end()) return it->second(req, res);
  const Handler* best = nullptr;
  size_t best_len = 0;
  for (const auto& [pattern, handler] : routes_) {
    // For example, "/api/" and "/api/v1/" both prefix "/api/v1/x", and the longer one wins. A
    // registered "/" matches every path that reaches this loop.
    if (pattern.ends_with('/') && req.path.starts_with(pattern) && pattern.size() > best_len) {
      best = &handler;
      best_len = pattern.size();
    }
  }
  if (best != nullptr) return (*best)(req, res);
  res.PlainError(404, "404 page not found");
}

}  // namespace telvorn::server
