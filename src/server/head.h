#pragma once

#include <string>
#include <string_view>

#include "server/http.h"

namespace telvorn::server {

// The health answer's body.
struct healthzResponse {
  std::string Status;   // "status"
  std::string Message;  // "message"
};

// `r` as one JSON object with "status" then "message", no blanks, and a line
// feed; <, > and & inside strings are written as \u003c, \u003e, \u0026.
std::string EncodeHealthz(const healthzResponse& r);

// The health check of the service `name`: 200, "application/json",
// {"status":"ok","message":"<name> is running normally."} for any method.
void ServeHealthz(std::string_view name, const HttpRequest& req, HttpResponse& res);

}  // namespace telvorn::server
