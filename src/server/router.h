#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "server/http.h"
#include "utils/error.h"

namespace telvorn::server {

using Handler = std::function<void(const HttpRequest&, HttpResponse&)>;

// The path router. A pattern without a trailing slash matches exactly that
// path; one with a trailing slash matches its whole subtree, the longest
// pattern winning, so "/" receives every path no other route takes. Every
// method reaches the handler. Paths with "." or ".." elements or repeated
// slashes are redirected (301) to their cleaned form before any handler runs.
// Read-only once serving starts, so it needs no lock.
class Router {
 public:
  // Fails for an empty pattern, one not beginning with "/", or one that is
  // already routed.
  Status Handle(std::string pattern, Handler handler);
  void Serve(const HttpRequest& req, HttpResponse& res) const;

 private:
  std::map<std::string, Handler, std::less<>> routes_;
};

// The canonical form of a request path: rooted, single slashes, no "." and
// no ".." elements (".." above the root stays at the root), a trailing slash
// kept. "" and "/.." both give "/".
std::string CleanPath(std::string_view path);

}  // namespace telvorn::server
