#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "server/http.h"
#include "utils/error.h"

namespace telvorn::server {

struct LandingPageLinks {
  std::string Address;  // the link target
  std::string Text;     // the link's label
};

// What the landing-page template is rendered from.
struct LandingPageConfig {
  std::string CSS;
  std::string Name;
  std::vector<LandingPageLinks> Links;
  std::string Version;
};

// Serves the page rendered once at set-up; immutable afterwards, so any
// number of requests may share it.
class LandingPageHandler {
 public:
  explicit LandingPageHandler(std::string page) : landingPage(std::move(page)) {}
  // "/" gets the page; every other path 404 "404 page not found".
  void ServeHTTP(const HttpRequest& req, HttpResponse& res) const;
  const std::string& page() const { return landingPage; }

 private:
  std::string landingPage;
};

// Renders the page. The values go in as they are, without HTML escaping; an
// empty stylesheet selects the built-in one.
Result<LandingPageHandler> NewLandingPage(std::string_view css, std::string_view name,
                                          std::vector<LandingPageLinks> links,
                                          std::string_view version);

// Plain substitution of "{{Key}}" placeholders by `values`, in one pass:
// inserted text is never scanned again. An unknown key or an unclosed
// placeholder is an error.
Result<std::string> RenderTemplate(
    std::string_view tmpl, const std::vector<std::pair<std::string_view, std::string>>& values);

// The built-in stylesheet.
extern const std::string_view kLandingPageCSS;

}  // namespace telvorn::server
