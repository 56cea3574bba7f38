/*
 * Gives the middleware request its failure answer and builds the rate-limit middleware. The
 * middleware calls the shared limiter once per request and, when that call fails, stores its error
 * and answers 429.
 */
#include "server/request.h"

#include "ratelimit/rate_limiter.h"

namespace telvorn::server {

void Request::Fail(int code) {
  ResponseWriter.status = code;
  ResponseWriter.Set("Content-Type", "text/html");
  ResponseWriter.body = Error ? Error->message() : std::string();
  ResponseWriter.answered = true;
}

HandlerFunc Ratelimit(std::shared_ptr<ratelimit::RateLimiter> limiter) {
  return [limiter = std::move(limiter)](server::Request& r) {
    if (auto ok = limiter->Get(); !ok) {
      r.Error = ok.error();
      r.Fail(429);
    }
  };
}

}  // namespace telvorn::server
