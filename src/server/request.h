#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "server/http.h"
#include "utils/error.h"

namespace telvorn::ratelimit {
class RateLimiter;
}

namespace telvorn::server {

struct Request;

// A middleware operation. It may answer the request completely (through
// Fail); the server then routes it no further.
using HandlerFunc = std::function<void(Request&)>;

// What one request carries through the middleware list.
struct Request {
  const HttpRequest& Request;
  HttpResponse& ResponseWriter;
  std::optional<telvorn::Error> Error;  // why the request failed; set before Fail
  std::vector<HandlerFunc> handlers;

  // Answers with `code`, Content-Type "text/html" and the text of Error as
  // the body (no line feed).
  void Fail(int code);
};

// The rate-limit middleware: one token per request; without one, the request
// fails with 429 "rate limited". The middleware shares ownership of `limiter`.
HandlerFunc Ratelimit(std::shared_ptr<ratelimit::RateLimiter> limiter);

}  // namespace telvorn::server
