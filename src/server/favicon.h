#pragma once

#include <cstddef>
#include <string_view>

#include "server/http.h"

namespace telvorn::server {

// The icon file, generated at build time from favicon/favicon.txt.
extern const unsigned char kFaviconBytes[];
extern const std::size_t kFaviconSize;

// Serves the icon bytes as "image/x-icon" to every request it is routed.
class favicon {
 public:
  favicon();
  void ServeHTTP(const HttpRequest& req, HttpResponse& res) const;

 private:
  std::string_view body;
};

}  // namespace telvorn::server
