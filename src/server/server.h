#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "config/settings.h"
#include "expo/gather.h"
#include "exporter/config.h"
#include "server/http_server.h"
#include "server/request.h"
#include "utils/error.h"

namespace telvorn::server {

// A one-shot event: once raised it stays raised. Safe from any thread.
class ExitEvent {
 public:
  void Raise();
  void Wait();
  bool Raised();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool raised_ = false;  // guarded by mu_
};

// The one service object. The main thread owns it for the whole process;
// the serving task and the signal watcher refer to it.
class Server {
 public:
  Server(std::string name, std::string version, exporter::Config common,
         std::shared_ptr<expo::MetricsRegistry> registry);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Command line (a parse error or --help ends the process here),
  // configuration file, log set-up, HTTP set-up, scrape-URI settings.
  Status SetUp(int argc, char** argv);
  // Starts the signal watcher and serves until the HTTP server is closed
  // (success) or fails.
  Status Run();
  // Graceful shutdown under a 1-second deadline; logs the outcome.
  void Stop();
  // Raises ExitSignal the first time; later calls do nothing.
  void Exit();

  std::string Name;
  std::string Version;
  exporter::Config CommonConfig;
  std::shared_ptr<expo::MetricsRegistry> promReg;
  std::vector<HandlerFunc> handlers;  // appended to only during set-up
  ExitEvent ExitSignal;
  // Written only by the serving task before it calls Exit; read by the main
  // thread only after ExitSignal was raised.
  std::optional<telvorn::Error> Error;
  std::once_flag callback;
  config::Settings ExporterConfig;
  std::unique_ptr<HttpServer> server;

 private:
  Status setupHttpServer();

  std::jthread signalWatcher;
};

// Whether `path` may serve the metrics: it must begin with "/" and must not
// be one of the fixed routes "/", "/healthz", "/favicon.ico".
Status CheckMetricsPath(const std::string& path);

}  // namespace telvorn::server
