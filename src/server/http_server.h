#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "server/http.h"
#include "server/router.h"
#include "utils/error.h"

namespace telvorn::server {

// An HTTP/1.1 server without TLS and without time limits: one task per
// connection, keep-alive, request bodies read and discarded. The handler sees
// every request and must be safe to call from many threads at once.
class HttpServer {
 public:
  HttpServer(std::string address, Handler handler);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  const std::string& address() const;

  // Listens on the address ("host:port", "[v6]:port", ":port") and serves
  // until Shutdown. Returns success when Shutdown ended it (also when
  // Shutdown came first), and the listen or accept error otherwise.
  Status ListenAndServe();

  // Stops accepting, closes idle connections and waits for requests in
  // flight until `deadline`. Fails with kTimeout if connections remain then;
  // those are left to finish on their own. Safe from any thread.
  Status Shutdown(std::chrono::steady_clock::time_point deadline);

  // Connections whose task has not ended yet (for the process's last moments:
  // tasks still running must not see the program's statics destroyed).
  static int LiveConnections();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace telvorn::server
