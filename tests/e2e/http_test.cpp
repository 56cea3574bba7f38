/*
 * Runs the service binary end to end over loopback and checks its HTTP answers: the landing page
 * and its 404 rule, the health check for any method, the favicon, metrics with gzip and redirects
 * of unclean paths, a moved metrics path, the rate limiter, and latency with idle connections and
 * parallel scrapes. Each test builds a Running, which writes a config file, starts the service and
 * waits for its health check. The test then asserts on `ready` before it sends anything, and
 * Running's destructor stops the service with SIGTERM.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "e2e/harness.h"

namespace telvorn::e2e {
namespace {

// A running service on a free loopback port, its log in a temporary
// directory; stopped by SIGTERM at the end.
class Running {
 public:
  // Extra config is appended after ConfigText's text, which ends in a newline, so it adds
  // top-level keys; `args` follow the --config pair that is inserted at their front.
  explicit Running(const std::string& extra_config = "", std::vector<std::string> args = {},
                   const std::string& roots = "")
      : port(FreePort()), log(dir / "telvorn.log") {
    args.insert(args.begin(),
                {"--config", dir.Write("c.yaml", ConfigText(port, log) + extra_config)});
    svc = std::make_unique<Service>(dir, args, roots);
    // False when the process ended or no health check answered within 10 s; the constructor does
    // not fail, so each test asserts on it.
    ready = svc->WaitReady(port);
  }
  ~Running() {
    svc->Signal(SIGTERM);
    // Wait gives up after 10 s and kills the service, so a service that ignores SIGTERM cannot
    // hang the suite.
    svc->Wait();
  }

  // Declared first, so it is built before port and log read it and destroyed after svc, whose
  // Service keeps a reference to it.
  TempDir dir;
  int port;
  std::string log;
  std::unique_ptr<Service> svc;
  bool ready = false;
};

TEST(Endpoints, LandingPageAndItsNotFoundRule) {
  Running s;
  ASSERT_TRUE(s.ready) << s.svc->Stderr();
  auto root = Fetch(s.port, "/");
  ASSERT_TRUE(root);
  EXPECT_EQ(root->status, 200);
  EXPECT_EQ(root->Header("Content-Type"), "text/html; charset=UTF-8");
  EXPECT_TRUE(root->body.starts_with("\n<!DOCTYPE html>")) << root->body.substr(0, 30);
  EXPECT_TRUE(Contains(root->body, "<a href=\"/metrics\">Metrics</a>"));
  EXPECT_TRUE(Contains(root->body, "<a href=\"/healthz\">Health Check</a>"));
  EXPECT_TRUE(Contains(root->body, "<p class=\"version\">Version: 1.0.0</p>"));
  EXPECT_TRUE(Contains(root->body, "<title>telvorn</title>"));

  for (const char* path : {"/index.html", "/anything"}) {
    SCOPED_TRACE(path);
    auto r = Fetch(s.port, path);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 404);
    EXPECT_EQ(r->body, "404 page not found\n");
    EXPECT_EQ(r->Header("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(r->Header("X-Content-Type-Options"), "nosniff");
  }
}

TEST(Endpoints, HealthCheckForAnyMethod) {
  Running s;
  ASSERT_TRUE(s.ready) << s.svc->Stderr();
  for (const char* method : {"GET", "POST", "DELETE"}) {
    SCOPED_TRACE(method);
    // The extra headers end the header block themselves, so "abc" is sent as a 3-byte body;
    // Request's closing CRLF follows it on the wire.
    auto r = Fetch(s.port, "/healthz", method, "Content-Length: 3\r\n\r\nabc");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->Header("Content-Type"), "application/json");
    EXPECT_EQ(r->body, "{\"status\":\"ok\",\"message\":\"telvorn is running normally.\"}\n");
  }
}

TEST(Endpoints, FaviconBytesAndType) {
  Running s;
  ASSERT_TRUE(s.ready) << s.svc->Stderr();
  auto r = Fetch(s.port, "/favicon.ico");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->Header("Content-Type"), "image/x-icon");
  ASSERT_EQ(r->body.size(), 4286u);
  // The length is given because the expected bytes hold NULs, which would end a string built from
  // the literal alone.
  EXPECT_EQ(r->body.substr(0, 8), std::string("\0\0\1\0\1\0\x20\x20", 8));
}

TEST(Endpoints, MetricsAndRedirectsOfUncleanPaths) {
  Running s;
  ASSERT_TRUE(s.ready) << s.svc->Stderr();
  auto m = Fetch(s.port, "/metrics");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->status, 200);
  EXPECT_TRUE(m->Header("Content-Type").starts_with("text/plain; version=0.0.4"));
  EXPECT_TRUE(Contains(m->body, "# TYPE node_time_seconds gauge\n"));

  // Repeated Accept-Encoding lines count as one list.
  auto gz = Fetch(s.port, "/metrics", "GET", "Accept-Encoding: br\r\nAccept-Encoding: gzip\r\n");
  ASSERT_TRUE(gz);
  EXPECT_EQ(gz->Header("Content-Encoding"), "gzip");

  // Each of these paths cleans to /metrics; the answer is a redirect there, not the metrics
  // themselves.
  for (const char* path : {"/a/../metrics", "//metrics", "/./metrics"}) {
    SCOPED_TRACE(path);
    auto r = Fetch(s.port, path);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 301);
    EXPECT_EQ(r->Header("Location"), "/metrics");
  }
}

TEST(Endpoints, MovedMetricsPath) {
  Running s("metricsPath: /stats\n");
  ASSERT_TRUE(s.ready) << s.svc->Stderr();
  auto stats = Fetch(s.port, "/stats");
  ASSERT_TRUE(stats);
  EXPECT_EQ(stats->status, 200);
  EXPECT_TRUE(Contains(stats->body, "node_time_seconds"));
  auto old = Fetch(s.port, "/metrics");
  ASSERT_TRUE(old);
  EXPECT_EQ(old->status, 404);
  auto root = Fetch(s.port, "/");
  ASSERT_TRUE(root);
  EXPECT_TRUE(Contains(root->body, "<a href=\"/stats\">Metrics</a>"));
}

TEST(RateLimit, ThirdRequestOfABucketOfTwoIsRefused) {
  // A one-hour interval keeps the bucket from refilling while the test runs.
  Running s("", {"--use_ratelimit", "--rate_limit_size=2", "--rate_limit_interval=1h"});
  // WaitReady's health check took the first token.
  ASSERT_TRUE(s.ready) << s.svc->Stderr();
  auto second = Fetch(s.port, "/metrics");
  ASSERT_TRUE(second);
  EXPECT_EQ(second->status, 200);
  // The health check is limited too: the refusal follows the count of requests, not the path.
  auto third = Fetch(s.port, "/healthz");
  ASSERT_TRUE(third);
  EXPECT_EQ(third->status, 429);
  EXPECT_EQ(third->Header("Content-Type"), "text/html");
  EXPECT_EQ(third->body, "rate limited");
}

TEST(RateLimit, BadSizeIsLoggedAndNothingIsLimited) {
  Running s("", {"--use_ratelimit", "--rate_limit_size=0"});
  ASSERT_TRUE(s.ready) << s.svc->Stderr();
  for (int i = 0; i < 3; ++i) {
    auto r = Fetch(s.port, "/healthz");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
  }
  // The init error is looked for in the service's log file, not in its standard error.
  EXPECT_TRUE(Contains(ReadFile(s.log),
                       "ratelimit middleware init error: limit must be greater than zero"));
}

// Idle keep-alive connections and a crowd of scrapes must not keep a new
// request from being answered. The kernel roots are empty so that a scrape
// costs next to nothing: the bound measures waiting, not the CPU share of 41
// scrapes on a busy machine.
TEST(Load, IdleConnectionsAndConcurrentScrapesDoNotBlockNewRequests) {
  TempDir empty;
  // Service uses this one empty directory as both the proc and the sys root.
  Running s("", {}, empty.path());
  ASSERT_TRUE(s.ready) << s.svc->Stderr();
  std::vector<Conn> idle;
  for (int i = 0; i < 100; ++i) {
    Conn c(s.port);
    ASSERT_TRUE(c.ok()) << i;
    if (i % 2 == 0) {  // half after a first request, half before any
      auto r = c.Request("GET", "/healthz");
      ASSERT_TRUE(r) << i;
    }
    // Moving leaves c with fd -1, so its destructor does not close the connection now held in
    // idle.
    idle.push_back(std::move(c));
  }
  std::atomic<int> ok{0};
  std::vector<std::jthread> scrapes;
  for (int i = 0; i < 40; ++i) {
    scrapes.emplace_back([&] {
      if (auto r = Fetch(s.port, "/metrics"); r && r->status == 200) ok.fetch_add(1);
    });
  }
  // These two timed requests run while the 40 scrapes above may still be in flight.
  for (const char* path : {"/healthz", "/metrics"}) {
    SCOPED_TRACE(path);
    const auto start = Clock::now();
    auto r = Fetch(s.port, path);
    const auto took = Clock::now() - start;
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_LT(took, 1s);
  }
  // Destroying the jthreads joins them, so all 40 scrapes have finished before ok is read.
  scrapes.clear();
  EXPECT_EQ(ok.load(), 40);
  // The idle connections are still served.
  auto r = idle.front().Request("GET", "/healthz");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
}

}  // namespace
}  // namespace telvorn::e2e
