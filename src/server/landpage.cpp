/*
 * Renders the landing page once from two fixed templates and then serves the result.
 * NewLandingPage first renders one list item per link from the link template and joins them. It
 * then substitutes that text, together with the name, stylesheet and version, into the page
 * template. The finished string goes into a LandingPageHandler, whose ServeHTTP copies it into
 * each response body. Any error from RenderTemplate makes NewLandingPage return that error instead
 * of a handler.
 */
#include "server/landpage.h"

#include <fmt/format.h>

namespace telvorn::server {

namespace {

// The page; {{Links}} stands for one kLinkTemplate per link, in order.
constexpr std::string_view kPageTemplate = R"(
<!DOCTYPE html>
<html>
<head>
    <meta charset="UTF-8">
    <meta name="viewport" content="width=device-width, initial-scale=1.0">
    <link rel="icon" type="image/x-icon" href="/favicon.ico">
    <title>{{Name}}</title>
    <style>{{CSS}}</style>
</head>
<body>
    <h1>{{Name}}</h1>
    <ul>
{{Links}}    </ul>
    <p class="version">Version: {{Version}}</p>
</body>
</html>
)";

constexpr std::string_view kLinkTemplate = "\t\t<li><a href=\"{{Address}}\">{{Text}}</a></li>\n";

}  // namespace

Result<std::string> RenderTemplate(
    std::string_view tmpl, const std::vector<std::pair<std::string_view, std::string>>& values) {
  std::string out;
  size_t pos = 0;
  for (;;) {
    const size_t open = tmpl.find("{{", pos);
    if (open == std::string_view::npos) break;
    // Worked example: "a{{X}}b" with X="1" gives open 1, close 4 and key "X". It appends "a" then
    // "1", sets pos to 6 and copies the tail "b", giving "a1b". A "}}" with no "{{" before it is
    // copied as it is.
    const size_t close = tmpl.find("}}", open + 2);
    if (close == std::string_view::npos) {
      return Fail(fmt::format("template: unclosed placeholder at offset {}", open),
                  ErrorKind::kParse);
    }
    const std::string_view key = tmpl.substr(open + 2, close - open - 2);
    const std::string* value = nullptr;
    for (const auto& [k, v] : values) {
      // There is no break, so when a key appears more than once in values, the last pair wins.
      if (k == key) value = &v;
    }
    if (value == nullptr) {
      return Fail(fmt::format("template: unknown placeholder \"{}\"", key), ErrorKind::kParse);
    }
    out.append(tmpl.substr(pos, open - pos));
    out.append(*value);
    pos = close + 2;
  }
  out.append(tmpl.substr(pos));
  return out;
}

Result<LandingPageHandler> NewLandingPage(std::string_view css, std::string_view name,
                                          std::vector<LandingPageLinks> links,
                                          std::string_view version) {
  // The stylesheet reaches the page's {{CSS}} placeholder unchanged, like the other values.
  LandingPageConfig cfg{std::string(css.empty() ? kLandingPageCSS : css), std::string(name),
                        std::move(links), std::string(version)};
  std::string items;
  for (const auto& link : cfg.Links) {
    auto item = RenderTemplate(kLinkTemplate, {{"Address", link.Address}, {"Text", link.Text}});
    if (!item) return std::unexpected(item.error());
    items += *item;
  }
  auto page = RenderTemplate(
      kPageTemplate,
      {{"Name", cfg.Name}, {"CSS", cfg.CSS}, {"Links", items}, {"Version", cfg.Version}});
  if (!page) return std::unexpected(page.error());
  return LandingPageHandler(std::move(*page));
}

void LandingPageHandler::ServeHTTP(const HttpRequest& req, HttpResponse& res) const {
  // Any other path, "/index.html" included, gets 404; PlainError also marks the response answered.
  if (req.path != "/") return res.PlainError(404, "404 page not found");
  res.status = 200;
  res.Set("Content-Type", "text/html; charset=UTF-8");
  res.body = landingPage;
  res.answered = true;
}

}  // namespace telvorn::server
