/*
 * Checks that a string is an absolute http or https request URI without echoing it in errors.
 * RequestURIProblem scans the scheme, then the authority's host and port via ValidHostPort, then
 * the percent escapes of the rest via ValidEscapes, returning the first problem's text;
 * ValidateURI wraps that text as a kParse cause and then checks the lower-cased scheme.
 */
#include "utils/validate_uri.h"

#include <string>

#include <fmt/format.h>

namespace telvorn {

namespace {

bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHex(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Every "%" must start a two-digit hexadecimal escape.
bool ValidEscapes(std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') continue;
    // A "%" needs two more bytes after it: for "%4" at the end, i + 2 equals the size and the
    // escape is refused.
    if (i + 2 >= s.size() || !IsHex(s[i + 1]) || !IsHex(s[i + 2])) return false;
    i += 2;
  }
  return true;
}

// The port after the host must be empty or digits.
bool ValidHostPort(std::string_view host) {
  size_t colon = std::string_view::npos;
  // A bracketed host such as "[::1]:8080" may contain colons; only what follows "]" can be a port.
  if (!host.empty() && host[0] == '[') {
    const size_t close = host.find(']');
    if (close == std::string_view::npos) return false;
    if (close + 1 < host.size()) {
      if (host[close + 1] != ':') return false;
      colon = close + 1;
    }
  } else {
    colon = host.rfind(':');
    // Unbracketed, a second colon ("a:b:c") is refused, while an empty port ("host:") passes.
    if (colon != std::string_view::npos && host.find(':') != colon) return false;
  }
  if (colon == std::string_view::npos) return true;
  for (char c : host.substr(colon + 1)) {
    if (!IsDigit(c)) return false;
  }
  return true;
}

// Why `uri` is not a request URI, or empty when it is one; writes its scheme.
std::string RequestURIProblem(std::string_view uri, std::string& scheme) {
  if (uri.empty()) return "empty url";
  for (char c : uri) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) return "invalid control character in URL";
  }
  std::string_view rest = uri;
  for (size_t i = 0; i < uri.size(); ++i) {
    const char c = uri[i];
    if (IsAlpha(c)) continue;
    // A scheme must start with a letter, so a digit, '+', '-' or '.' first means there is none.
    // Any other byte, such as '/' or ' ', ends the scan without a scheme, which sends "no uri" to
    // the bare-path check below.
    if (IsDigit(c) || c == '+' || c == '-' || c == '.') {
      if (i == 0) break;
      continue;
    }
    if (c == ':') {
      if (i == 0) return "missing protocol scheme";
      scheme = uri.substr(0, i);
      rest = uri.substr(i + 1);
    }
    break;
  }
  if (scheme.empty() && (rest.empty() || rest[0] != '/')) return "invalid URI for request";
  if (rest.starts_with("//")) {
    std::string_view authority = rest.substr(2);
    const size_t slash = authority.find('/');
    if (slash != std::string_view::npos) {
      rest = authority.substr(slash);
      authority = authority.substr(0, slash);
    } else {
      rest = {};
    }
    // The last '@' ends any user information, so "u:p@h:80" checks host "h:80".
    const size_t at = authority.rfind('@');
    const std::string_view host =
        at == std::string_view::npos ? authority : authority.substr(at + 1);
    if (!ValidHostPort(host)) return "invalid port or host";
  }
  if (!ValidEscapes(rest)) return "invalid URL escape";
  return {};
}

}  // namespace

Status ValidateURI(std::string_view uri) {
  std::string scheme;
  const std::string problem = RequestURIProblem(uri, scheme);
  if (!problem.empty()) {
    const Error cause(problem, ErrorKind::kParse);
    return std::unexpected(Error::Wrap("invalid URI format: " + problem, cause));
  }
  for (char& c : scheme) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (scheme == "http" || scheme == "https") return {};
  return Fail(fmt::format("unsupported scheme: {}", scheme), ErrorKind::kInvalid);
}

}  // namespace telvorn
