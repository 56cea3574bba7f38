/*
 * Builds and runs the HTTP service. SetUp parses the command line and loads the configuration
 * file, then sets up logging and the HTTP server, unpacks the exporter settings and applies the
 * scrape-URI overrides. setupHttpServer fills a Router with the metrics, health, landing-page and
 * favicon routes and puts it behind the middleware list in the request callback of an HttpServer.
 * That server is stored in `server` only once every step has succeeded. Run starts the signal
 * watcher, whose callback calls Exit, and then serves until the server closes. Exit raises
 * ExitSignal at most once, and Stop shuts the server down under a one-second deadline; SetUp must
 * come before Run, because Run dereferences `server`.
 */
#include "server/server.h"

#include <fmt/format.h>

#include <chrono>
#include <cstdio>

#include "cli/flags.h"
#include "config/flags.h"
#include "expo/handler.h"
#include "exporter/registry.h"
#include "exporter/unpack.h"
#include "logger/logger.h"
#include "logger/output.h"
#include "ratelimit/rate_limiter.h"
#include "server/favicon.h"
#include "server/flags.h"
#include "server/head.h"
#include "server/landpage.h"
#include "server/load_config.h"
#include "server/router.h"
#include "server/setup_log.h"
#include "utils/signals.h"

namespace telvorn::server {

namespace {

logger::Logger& Log() { return logger::ServiceLogger(); }

}  // namespace

// The flag is set under the lock before notifying, so a waiter either sees true on its check or is
// already waiting when notify_all wakes it.
void ExitEvent::Raise() {
  {
    std::scoped_lock lock(mu_);
    raised_ = true;
  }
  cv_.notify_all();
}

void ExitEvent::Wait() {
  std::unique_lock lock(mu_);
  // The predicate form rechecks raised_ after each wake-up, so spurious wake-ups are ignored and a
  // Wait that starts after Raise returns at once.
  cv_.wait(lock, [this] { return raised_; });
}

bool ExitEvent::Raised() {
  std::scoped_lock lock(mu_);
  return raised_;
}

Server::Server(std::string name, std::string version, exporter::Config common,
               std::shared_ptr<expo::MetricsRegistry> registry)
    : Name(std::move(name)),
      Version(std::move(version)),
      CommonConfig(std::move(common)),
      promReg(std::move(registry)) {}

Server::~Server() = default;

// The fixed routes are registered after the metrics route and their results are ignored. Without
// this check, a metrics path such as "/healthz" would take that route and the fixed handler would
// be dropped silently.
Status CheckMetricsPath(const std::string& path) {
  if (path.empty() || path.front() != '/') {
    return Fail(fmt::format("invalid metricsPath \"{}\": it must begin with \"/\"", path),
                ErrorKind::kInvalid);
  }
  for (const char* fixed : {"/", "/healthz", "/favicon.ico"}) {
    if (path == fixed) {
      return Fail(fmt::format("invalid metricsPath \"{}\": the path is already served by the "
                              "service itself",
                              path),
                  ErrorKind::kInvalid);
    }
  }
  return {};
}

Status Server::SetUp(int argc, char** argv) {
  cli::ParseOrExit(cli::CommandLine(), argc, argv);
  config::CheckFlags(config::CommandLineFlags());

  // Both the logging and the HTTP set-up read CommonConfig, so it is loaded before either of them.
  loadConfig(CommonConfig, exporter::ConfigFile());

  if (auto s = setupLog(CommonConfig.Logging); !s) {
    Log().Error(fmt::format("SetUp error: {}", s.error().message()));
    return s;
  }
  if (auto s = setupHttpServer(); !s) {
    Log().Error(fmt::format("SetUp error: {}", s.error().message()));
    return s;
  }
  // A failed unpack is not fatal: it is logged and ExporterConfig keeps what it held, and the
  // command-line scrape-URI override below still applies.
  if (auto s = exporter::Unpack(ExporterConfig, exporter::ConfigFile()); !s) {
    Log().Error("Failed to unpack config: " + s.error().message());
    Log().Info("Use default config");
  }
  config::OverrideScrapeURI(ExporterConfig, config::CommandLineFlags());
  return {};
}

Status Server::setupHttpServer() {
  exporter::RegisterPrometheus(*promReg);
  auto router = std::make_shared<Router>();

  const std::string& metricsPath = CommonConfig.MetricsPath;
  Status routed = CheckMetricsPath(metricsPath);
  // Handle runs only if the path passed the check, so either failure reaches the single error
  // branch below and aborts set-up before any server exists.
  if (routed) {
    routed =
        router->Handle(metricsPath, [reg = promReg](const HttpRequest& req, HttpResponse& res) {
          expo::HttpAnswer a =
              expo::ServeMetrics(*reg, req.Header("Accept"), req.Header("Accept-Encoding"));
          res.status = a.status;
          res.headers = std::move(a.headers);
          res.body = std::move(a.body);
          res.answered = true;
        });
  }
  if (!routed) {
    Log().Error(fmt::format("Failed to route the metrics path: {}", routed.error().message()));
    return routed;
  }

  (void)router->Handle("/healthz", [name = Name](const HttpRequest& req, HttpResponse& res) {
    ServeHealthz(name, req, res);
    // The write-error callback holds its own copies of the method and path, so it does not refer
    // back to the request.
    res.on_write_error = [method = req.method, path = req.path](const telvorn::Error& e) {
      Log().Error("Failed to write healthz response to client",
                  {{"method", method}, {"path", path}, {"error", e}});
    };
  });

  const RateLimitFlags& rl = CommandLineRateLimitFlags();
  // A limiter that fails to build is logged and left out, and the server then runs without rate
  // limiting instead of failing set-up.
  if (*rl.Use) {
    auto limiter = ratelimit::NewRateLimiter(*rl.Interval, *rl.Size);
    if (!limiter) {
      Log().Error(fmt::format("ratelimit middleware init error: {}", limiter.error().message()));
    } else {
      handlers.push_back(Ratelimit(std::shared_ptr<ratelimit::RateLimiter>(std::move(*limiter))));
    }
  }

  const std::string address = fmt::format("{}:{}", CommonConfig.Address, CommonConfig.Port);
  fmt::print("Listening and serving {} on [{}://{}]\n", Name, "http", address);
  std::fflush(stdout);

  // Every request passes the middleware list first; one that a middleware
  // answered (e.g. refused by the rate limiter) is routed no further.
  auto srv = std::make_unique<HttpServer>(
      address, [router, chain = handlers](const HttpRequest& req, HttpResponse& res) {
        // The middleware list is copied into the callback here, so entries appended to `handlers`
        // after this point would not run.
        if (!chain.empty()) {
          // A single Request wraps req and res for the whole chain, so each middleware sees the
          // same response, including what earlier ones did to it.
          Request r{req, res, std::nullopt, chain};
          for (const HandlerFunc& h : chain) {
            h(r);
            if (res.answered) return;
          }
        }
        router->Serve(req, res);
      });

  // The landing page links to the metrics path that was actually configured.
  auto landing =
      NewLandingPage("", Name, {{metricsPath, "Metrics"}, {"/healthz", "Health Check"}}, Version);
  if (!landing) {
    Log().Error(fmt::format("Failed to create landing page: {}", landing.error().message()));
    // On this failure the HttpServer built above is destroyed along with srv, and `server` stays
    // unset.
    return std::unexpected(landing.error());
  }
  (void)router->Handle("/",
                       [page = std::move(*landing)](const HttpRequest& req, HttpResponse& res) {
                         page.ServeHTTP(req, res);
                       });
  (void)router->Handle(
      "/favicon.ico",
      [icon = favicon()](const HttpRequest& req, HttpResponse& res) { icon.ServeHTTP(req, res); });

  // The server is stored only after every route is in place, because the router must not change
  // once serving starts.
  server = std::move(srv);
  Log().Info(fmt::format("Server is running on {}", address));
  return {};
}

Status Server::Run() {
  // The watcher is held in a jthread member, so it is joined when the Server is destroyed.
  signalWatcher = HandleSignals([this](std::string_view signal) {
    Log().Info(fmt::format("service received signal: {}", signal));
    Exit();
  });
  Log().Info(fmt::format("{} sucessfully setup. SetUp running.", Name));
  Log().Info(fmt::format("Runing  {}", Name));
  // A successful return means the server was closed, as Stop does; only a real failure is logged
  // and returned.
  if (auto s = server->ListenAndServe(); !s) {
    Log().Error(fmt::format("ListenAndServe Error: {}\n", s.error().message()));
    return s;
  }
  return {};
}

void Server::Stop() {
  Log().Info("Stopping Server");
  logger::LogOutput("Shutting down server...");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  // If SetUp never built a server, there is nothing to shut down and the outcome counts as
  // success.
  const Status s = server ? server->Shutdown(deadline) : Status{};
  if (!s) {
    // A failure reported at or after the deadline is treated as a timeout and logged as a warning;
    // an earlier failure is logged as a shutdown error.
    if (std::chrono::steady_clock::now() >= deadline) {
      Log().Warn("Server shutdown timed out");
    } else {
      Log().Error(fmt::format("Server Shutdown Error: {}", s.error().message()));
    }
  } else {
    Log().Info("Server gracefully stopped");
  }
}

void Server::Exit() {
  // call_once ensures that repeated calls, for example from both the signal watcher and the
  // serving task, raise the event only once.
  std::call_once(callback, [this] { ExitSignal.Raise(); });
}

}  // namespace telvorn::server
