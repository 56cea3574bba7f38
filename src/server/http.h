#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "utils/error.h"

// The request and response as the handlers see them, free of any HTTP
// library's types.
namespace telvorn::server {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method;  // as sent, e.g. "GET"
  std::string target;  // the request target as sent, e.g. "/a/../metrics?x=1"
  std::string path;    // the target's path, percent-decoded
  std::string query;   // the target's query without "?", still encoded
  HeaderList headers;  // in the order received

  // Every value of the header `name` (any letter case), joined with ",";
  // empty if absent.
  std::string Header(std::string_view name) const;
};

// A response being built by the handlers. The server writes it once the
// handler chain returns.
struct HttpResponse {
  int status = 200;
  HeaderList headers;
  std::string body;
  // Set once a handler has given the whole answer; later handlers skip it.
  bool answered = false;
  // Called by the server if sending the response to the client fails.
  std::function<void(const Error&)> on_write_error;

  // Replaces every header `name` (any letter case) by one with `value`.
  void Set(std::string_view name, std::string value);
  // The answer of an error with a plain-text body, e.g. 404 "404 page not found".
  void PlainError(int code, std::string_view text);
};

}  // namespace telvorn::server
