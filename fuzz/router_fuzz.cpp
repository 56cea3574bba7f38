// The HTTP router on a decoded request path (the input up to its first NUL)
// and a query (the rest). A cleaned path is rooted, has no empty, "." or ".."
// elements and cleans to itself; following a redirect never redirects again.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "server/router.h"
#include "temp_tree.h"

namespace {

void CheckClean(const std::string& clean) {
  const std::string elements = clean.ends_with('/') ? clean : clean + "/";
  if (!clean.starts_with('/') || clean.find("//") != std::string::npos ||
      elements.find("/./") != std::string::npos || elements.find("/../") != std::string::npos) {
    std::abort();
  }
  if (telvorn::server::CleanPath(clean) != clean) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using telvorn::server::HttpRequest;
  using telvorn::server::HttpResponse;
  static const telvorn::server::Router router = [] {
    telvorn::server::Router r;
    const auto ok = [](const HttpRequest&, HttpResponse& res) { res.answered = true; };
    for (const char* pattern : {"/metrics", "/healthz", "/"}) {
      if (!r.Handle(pattern, ok)) std::abort();
    }
    return r;
  }();

  const auto pieces = telvorn::fuzz::SplitInput(data, size, 2);
  HttpRequest req;
  req.method = "GET";
  req.path.assign(pieces[0]);
  req.query.assign(pieces[1]);
  req.target = req.path;

  const std::string clean = telvorn::server::CleanPath(req.path);
  CheckClean(clean);

  HttpResponse res;
  router.Serve(req, res);
  if (res.status == 301) {
    req.path = clean;
    HttpResponse again;
    router.Serve(req, again);
    if (again.status == 301) std::abort();
  }
  return 0;
}
