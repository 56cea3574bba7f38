/*
 * Tests the landing page, health check and favicon handlers by calling them directly with
 * hand-built requests and inspecting status, headers and body. The landing page is rendered once
 * at construction and served unchanged on the root path. The health answer is JSON with its own
 * escaping, and the favicon test checks the embedded icon bytes field by field.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "server/favicon.h"
#include "server/head.h"
#include "server/landpage.h"

namespace telvorn::server {
namespace {

// Returns the value of the first header with exactly this name, or "<absent>", so a missing header
// fails an equality check with a visible value.
std::string HeaderOf(const HttpResponse& res, const std::string& name) {
  for (const auto& [k, v] : res.headers) {
    if (k == name) return v;
  }
  return "<absent>";
}

HttpResponse Serve(const LandingPageHandler& h, std::string path) {
  HttpRequest req;
  req.path = std::move(path);
  HttpResponse res;
  h.ServeHTTP(req, res);
  return res;
}

// The name and version go into the page as given, with no HTML escaping. An empty first argument
// selects kLandingPageCSS, and links appear in the order passed.
TEST(LandingPage, RendersNameLinksAndVersionUnescaped) {
  auto h = NewLandingPage("", "tel<vorn", {{"/stats", "Metrics"}, {"/healthz", "Health Check"}},
                          "1.0.0<b>");
  ASSERT_TRUE(h);
  const std::string& page = h->page();
  EXPECT_TRUE(page.starts_with("\n<!DOCTYPE html>\n<html>\n<head>\n")) << page.substr(0, 40);
  EXPECT_NE(page.find("<title>tel<vorn</title>"), std::string::npos);
  EXPECT_NE(page.find("<h1>tel<vorn</h1>"), std::string::npos);
  EXPECT_NE(page.find("<link rel=\"icon\" type=\"image/x-icon\" href=\"/favicon.ico\">"),
            std::string::npos);
  EXPECT_NE(page.find("<style>" + std::string(kLandingPageCSS) + "</style>"), std::string::npos);
  const size_t metrics = page.find("<li><a href=\"/stats\">Metrics</a></li>");
  const size_t health = page.find("<li><a href=\"/healthz\">Health Check</a></li>");
  ASSERT_NE(metrics, std::string::npos);
  ASSERT_NE(health, std::string::npos);
  EXPECT_LT(metrics, health);
  EXPECT_NE(page.find("<p class=\"version\">Version: 1.0.0<b></p>"), std::string::npos);
  EXPECT_TRUE(page.ends_with("</body>\n</html>\n"));
}

TEST(LandingPage, OwnStylesheetReplacesTheBuiltInOne) {
  auto h = NewLandingPage("p{}", "n", {}, "v");
  ASSERT_TRUE(h);
  EXPECT_NE(h->page().find("<style>p{}</style>"), std::string::npos);
}

TEST(LandingPage, OnlyTheRootPathGetsThePage) {
  auto h = NewLandingPage("", "telvorn", {}, "1.0.0");
  ASSERT_TRUE(h);
  const HttpResponse root = Serve(*h, "/");
  EXPECT_EQ(root.status, 200);
  EXPECT_EQ(HeaderOf(root, "Content-Type"), "text/html; charset=UTF-8");
  EXPECT_EQ(root.body, h->page());

  // Any path other than exactly "/" gets the plain-text 404 answer with nosniff, /index.html
  // included.
  for (const char* path : {"/index.html", "/anything", "/metrics/x"}) {
    SCOPED_TRACE(path);
    const HttpResponse res = Serve(*h, path);
    EXPECT_EQ(res.status, 404);
    EXPECT_EQ(res.body, "404 page not found\n");
    EXPECT_EQ(HeaderOf(res, "Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(HeaderOf(res, "X-Content-Type-Options"), "nosniff");
  }
}

// Placeholders are replaced in one pass. A placeholder with no value, or an unclosed {{, makes
// RenderTemplate fail.
TEST(RenderTemplate, SubstitutesOnceAndRejectsBadTemplates) {
  auto ok = RenderTemplate("a{{X}}b{{Y}}", {{"X", "{{Y}}"}, {"Y", "2"}});
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, "a{{Y}}b2");  // inserted text is not scanned again
  EXPECT_FALSE(RenderTemplate("a{{Z}}", {{"X", "1"}}));
  EXPECT_FALSE(RenderTemplate("a{{X", {{"X", "1"}}));
}

TEST(Healthz, AnswerByteForByte) {
  HttpRequest req;
  // The health handler answers 200 to a POST too, because it does not look at the method.
  req.method = "POST";
  HttpResponse res;
  ServeHealthz("telvorn", req, res);
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(HeaderOf(res, "Content-Type"), "application/json");
  EXPECT_EQ(res.body, "{\"status\":\"ok\",\"message\":\"telvorn is running normally.\"}\n");
}

TEST(Healthz, JsonEscapes) {
  const struct {
    const char* in;
    const char* want;
  } cases[] = {
      {"a<b>&c", "a\\u003cb\\u003e\\u0026c"},
      {"q\"\\", "q\\\"\\\\"},
      {"l\n\t\x01", "l\\n\\t\\u0001"},
      {"h\xc3\xa9", "h\xc3\xa9"},
      {"bad\xff", "bad\\ufffd"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(EncodeHealthz({"ok", c.in}),
              std::string("{\"status\":\"ok\",\"message\":\"") + c.want + "\"}\n");
  }
}

uint32_t Le32(const unsigned char* p) {
  // The top byte is widened to uint32 before its shift, because p[3] promoted to int and shifted
  // by 24 could overflow for bytes of 128 or more.
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
uint16_t Le16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

TEST(Favicon, IsA32By32IconFile) {
  // 4286 bytes is a 6-byte header, one 16-byte directory entry and 4264 bytes of image data, so
  // the image starts at offset 22. The image data itself is 40 header bytes, 32*32*4 = 4096 colour
  // bytes and 128 mask bytes (32*32 bits), which makes 4264.
  ASSERT_EQ(kFaviconSize, 4286u);
  const unsigned char* b = kFaviconBytes;
  EXPECT_EQ(Le16(b), 0);      // reserved
  EXPECT_EQ(Le16(b + 2), 1);  // icon
  EXPECT_EQ(Le16(b + 4), 1);  // one image
  EXPECT_EQ(b[6], 32);
  EXPECT_EQ(b[7], 32);
  EXPECT_EQ(b[8], 0);  // no palette
  EXPECT_EQ(Le16(b + 10), 1);
  EXPECT_EQ(Le16(b + 12), 32);
  EXPECT_EQ(Le32(b + 14), 4264u);
  EXPECT_EQ(Le32(b + 18), 22u);
  const unsigned char* bmp = b + 22;
  EXPECT_EQ(Le32(bmp), 40u);
  EXPECT_EQ(Le32(bmp + 4), 32u);
  EXPECT_EQ(Le32(bmp + 8), 64u);  // colour and mask halves
  EXPECT_EQ(Le16(bmp + 14), 32);

  // Every pixel is the emblem's blue or transparent, the mask agrees, and
  // both kinds occur.
  const unsigned char* px = bmp + 40;
  // The mask follows the 4096 colour bytes at one bit per pixel, most significant bit first, so
  // pixel 10 is bit 5 of mask byte 1. A row of 32 pixels fills exactly 4 bytes, so there is no row
  // padding to skip.
  const unsigned char* mask = px + 32 * 32 * 4;
  int blue = 0, clear = 0;
  for (int i = 0; i < 32 * 32; ++i) {
    const unsigned char* p = px + 4 * i;
    const bool transparent = (mask[i / 8] >> (7 - i % 8)) & 1;
    if (transparent) {
      EXPECT_EQ(p[3], 0) << i;
      ++clear;
    } else {
      // Colour bytes are stored in blue, green, red, alpha order; alpha 255 means fully opaque.
      EXPECT_EQ(p[0], 217) << i;
      EXPECT_EQ(p[1], 68) << i;
      EXPECT_EQ(p[2], 0) << i;
      EXPECT_EQ(p[3], 255) << i;
      ++blue;
    }
  }
  EXPECT_GT(blue, 0);
  EXPECT_GT(clear, 0);
}

TEST(Favicon, ServesTheIconBytes) {
  favicon f;
  HttpRequest req;
  HttpResponse res;
  f.ServeHTTP(req, res);
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(HeaderOf(res, "Content-Type"), "image/x-icon");
  // Building the string with an explicit length keeps any zero bytes in the icon.
  EXPECT_EQ(res.body, std::string(reinterpret_cast<const char*>(kFaviconBytes), kFaviconSize));
}

}  // namespace
}  // namespace telvorn::server
