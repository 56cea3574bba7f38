/*
 * Tests path cleaning, route lookup, redirects for unclean paths, pattern registration and the
 * rate-limit middleware, driving Router::Serve with hand-built requests.
 */
#include "server/router.h"

#include <gtest/gtest.h>

#include <memory>

#include "ratelimit/rate_limiter.h"
#include "server/request.h"

namespace telvorn::server {
namespace {

// CleanPath adds a leading slash, collapses repeated slashes and resolves . and .. without
// climbing above the root, and it keeps a trailing slash. Names that merely begin with dots are
// ordinary names.
TEST(CleanPath, Cases) {
  const struct {
    const char* in;
    const char* want;
  } cases[] = {
      {"", "/"},
      {"/", "/"},
      {"/metrics", "/metrics"},
      {"metrics", "/metrics"},
      {"//metrics", "/metrics"},
      {"/a//b///c", "/a/b/c"},
      {"/./metrics", "/metrics"},
      {"/a/../metrics", "/metrics"},
      {"/a/b/../../metrics", "/metrics"},
      {"/../metrics", "/metrics"},
      {"/..", "/"},
      {"/a/..", "/"},
      {"/a/.", "/a"},
      {"/stats/", "/stats/"},
      {"/stats/./", "/stats/"},
      {"/a/../", "/"},
      {"/...", "/..."},
      {"/.hidden", "/.hidden"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(CleanPath(c.in), c.want);
  }
}

// Answers with the route's name so that a test can see which one ran.
Handler Named(std::string name) {
  return [name](const HttpRequest&, HttpResponse& res) {
    res.body = name;
    res.answered = true;
  };
}

HttpResponse Get(const Router& r, std::string path, std::string query = "",
                 std::string method = "GET") {
  HttpRequest req;
  req.method = std::move(method);
  req.path = std::move(path);
  req.query = std::move(query);
  HttpResponse res;
  r.Serve(req, res);
  return res;
}

std::string HeaderOf(const HttpResponse& res, const std::string& name) {
  for (const auto& [k, v] : res.headers) {
    if (k == name) return v;
  }
  return "<absent>";
}

// Matching ignores the method. A pattern with no trailing slash matches only that exact path, so
// /metrics/ and /metricsx fall through to "/", while /sub/ also takes every path below it.
TEST(Router, ExactRoutesAndTheCatchAll) {
  Router r;
  ASSERT_TRUE(r.Handle("/metrics", Named("metrics")));
  ASSERT_TRUE(r.Handle("/healthz", Named("healthz")));
  ASSERT_TRUE(r.Handle("/", Named("root")));
  ASSERT_TRUE(r.Handle("/sub/", Named("sub")));
  const struct {
    const char* path;
    const char* method;
    const char* want;
  } cases[] = {
      {"/metrics", "GET", "metrics"},    {"/metrics", "POST", "metrics"},
      {"/metrics", "DELETE", "metrics"}, {"/healthz", "PUT", "healthz"},
      {"/metrics/", "GET", "root"},      {"/metricsx", "GET", "root"},
      {"/index.html", "GET", "root"},    {"/", "GET", "root"},
      {"/sub/x/y", "GET", "sub"},        {"/sub/", "GET", "sub"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path);
    const HttpResponse res = Get(r, c.path, "", c.method);
    EXPECT_EQ(res.status, 200);
    EXPECT_EQ(res.body, c.want);
  }
}

// Serve answers with 301 to the cleaned path before any handler runs. It appends a non-empty query
// after ? and percent-encodes characters such as space, quote and <. //evil.example/ becomes the
// local path /evil.example/, not a host.
TEST(Router, UncleanPathsRedirectBeforeAnyHandler) {
  Router r;
  ASSERT_TRUE(r.Handle("/metrics", Named("metrics")));
  ASSERT_TRUE(r.Handle("/", Named("root")));
  const struct {
    const char* path;
    const char* query;
    const char* location;
  } cases[] = {
      {"/a/../metrics", "", "/metrics"},
      {"//metrics", "", "/metrics"},
      {"/./metrics", "name=x&y", "/metrics?name=x&y"},
      {"/a/../we ird\"<", "", "/we%20ird%22%3C"},
      {"//evil.example/", "", "/evil.example/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const HttpResponse res = Get(r, c.path, c.query);
    EXPECT_EQ(res.status, 301);
    EXPECT_EQ(HeaderOf(res, "Location"), c.location);
    EXPECT_TRUE(res.answered);
  }
}

// With no "/" route, an unmatched path gets the 404 text.
TEST(Router, NoRouteGives404) {
  Router r;
  ASSERT_TRUE(r.Handle("/metrics", Named("metrics")));
  const HttpResponse res = Get(r, "/other");
  EXPECT_EQ(res.status, 404);
  EXPECT_EQ(res.body, "404 page not found\n");
}

// A duplicate, empty or relative pattern is refused, and the first /healthz handler stays in
// place.
TEST(Router, RejectsBadAndDuplicatePatterns) {
  Router r;
  ASSERT_TRUE(r.Handle("/healthz", Named("a")));
  EXPECT_FALSE(r.Handle("/healthz", Named("b")));
  EXPECT_FALSE(r.Handle("", Named("c")));
  EXPECT_FALSE(r.Handle("metrics", Named("d")));
  EXPECT_EQ(Get(r, "/healthz").body, "a");
}

// The limiter holds one token with an hour between refills. The first request takes that token and
// passes through unanswered; the second is answered with 429 and carries the limiter's error in
// Request::Error.
TEST(Ratelimit, RefusedRequestIsAnsweredWith429) {
  auto limiter = ratelimit::NewRateLimiter(std::chrono::hours(1), 1);
  ASSERT_TRUE(limiter);
  const HandlerFunc mw = Ratelimit(std::move(*limiter));
  HttpRequest http;

  HttpResponse first;
  Request r1{http, first, std::nullopt, {}};
  mw(r1);
  EXPECT_FALSE(first.answered);
  EXPECT_FALSE(r1.Error.has_value());

  HttpResponse second;
  Request r2{http, second, std::nullopt, {}};
  mw(r2);
  EXPECT_TRUE(second.answered);
  EXPECT_EQ(second.status, 429);
  EXPECT_EQ(HeaderOf(second, "Content-Type"), "text/html");
  EXPECT_EQ(second.body, "rate limited");
  ASSERT_TRUE(r2.Error.has_value());
  EXPECT_EQ(r2.Error->message(), "rate limited");
}

}  // namespace
}  // namespace telvorn::server
