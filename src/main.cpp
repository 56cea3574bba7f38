// The process entry: process-wide initialisation, then the service's life.
#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <thread>

#include "cli/flags.h"
#include "config/flags.h"
#include "exporter/config.h"
#include "exporter/registry.h"
#include "logger/init.h"
#include "logger/logger.h"
#include "metrics/blocks.h"
#include "server/flags.h"
#include "server/http_server.h"
#include "server/server.h"

namespace {

using namespace telvorn;

constexpr std::string_view kDefaultVersion = "1.0.0";

// The whole life of the service: set-up, serving until a signal or a serving
// failure, stop. Returns the error that ended it, if any.
Status Run(std::string_view name, std::string_view version, int argc, char** argv) {
  logger::InitDefaultLog();
  logger::Logger& log = logger::ServiceLogger();
  if (version.empty()) version = kDefaultVersion;

  server::Server s(std::string(name), std::string(version), exporter::DefaultConfig(),
                   std::make_shared<expo::MetricsRegistry>());
  log.Info(fmt::format("{} version: {}\n", name, version));

  if (auto st = s.SetUp(argc, argv); !st) {
    log.Error(fmt::format("SetUp error: {}", st.error().message()));
    return st;
  }

  std::thread serving([&s] {
    if (auto st = s.Run(); !st) {
      logger::ServiceLogger().Error(fmt::format("Run error: {}", st.error().message()));
      s.Error = st.error();
    }
    s.Exit();
  });
  s.ExitSignal.Wait();
  s.Stop();
  log.Info("Exit exporter server completed");
  // The listener is closed now, so serving returns at once.
  serving.join();
  if (s.Error) return std::unexpected(*s.Error);
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  // Process-wide initialisation, before the command line is read: flags,
  // then every collector, then the rate-limit flags.
  cli::FlagSet& flags =
      cli::NewCommandLine(argc > 0 && argv[0] != nullptr ? argv[0] : TELVORN_NAME);
  config::DeclareFlags(flags);
  exporter::DeclareFlags(flags);
  metrics::RegisterCollectors(*exporter::DefaultRegistry());
  server::DeclareFlags(flags);

  int status = 0;
  if (auto st = Run(TELVORN_NAME, TELVORN_VERSION, argc, argv); !st) {
    std::fprintf(stderr, "%s\n", st.error().message().c_str());
    status = 1;
  }
  // Requests still running past the shutdown deadline must not see the
  // program's statics destroyed under them: leave without running exit
  // handlers (every log record is already written through).
  if (server::HttpServer::LiveConnections() > 0) {
    std::fflush(nullptr);
    std::_Exit(status);
  }
  return status;
}
