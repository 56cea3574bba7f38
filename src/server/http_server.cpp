// The only file that sees Boost.Beast: it is slow to compile.
#include "server/http_server.h"

#include <fmt/format.h>
#include <sys/socket.h>

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <condition_variable>
#include <ctime>
#include <limits>
#include <list>
#include <mutex>
#include <thread>

#include "utils/parse.h"

namespace telvorn::server {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

// Counts for the whole process, not per server: the connection threads of every HttpServer add to
// and subtract from this one counter, which LiveConnections reads.
std::atomic<int> g_live_connections{0};

// One entry per accepted connection. Shutdown uses fd only to call shutdown(2) on it. idle is true
// while the connection waits for the first byte of its next request.
struct Conn {
  int fd;
  bool idle = false;
};

// "Mon, 02 Jan 2006 15:04:05 GMT"; the C locale is never changed here.
std::string HttpDate() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  char buf[64];
  // The formatted date is 29 characters, so the 64-byte buffer is enough; strftime returns 0 on
  // overflow, which would give an empty string.
  const size_t n = std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return std::string(buf, n);
}

std::string Str(beast::string_view s) { return std::string(s.data(), s.size()); }

// -1 marks a byte that is not a hex digit, which SplitTarget turns into an escape error.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Splits the request target into the decoded path and the raw query. An
// absolute-form target ("http://host/p") gives its path.
Status SplitTarget(std::string_view target, HttpRequest& req) {
  if (!target.starts_with('/')) {
    const size_t scheme = target.find("://");
    if (scheme == std::string_view::npos) {
      target = {};
    } else {
      const size_t slash = target.find('/', scheme + 3);
      target = slash == std::string_view::npos ? std::string_view{} : target.substr(slash);
    }
  }
  // Only the first '?' splits; any later '?' stays in the query, which is copied without decoding.
  const size_t q = target.find('?');
  if (q != std::string_view::npos) {
    req.query.assign(target.substr(q + 1));
    target = target.substr(0, q);
  }
  req.path.clear();
  for (size_t i = 0; i < target.size(); ++i) {
    if (target[i] != '%') {
      req.path += target[i];
      continue;
    }
    // Worked example: "%2F" gives hi 2 and lo 15, so char 47 '/' is appended and i skips both
    // digits. A '%' with fewer than two characters after it, or with a non-hex digit, is rejected.
    const int hi = i + 2 < target.size() ? HexValue(target[i + 1]) : -1;
    const int lo = hi >= 0 ? HexValue(target[i + 2]) : -1;
    // Serve only records this error: the body is still read before the 400 answer, and path is
    // left holding the part decoded so far.
    if (lo < 0) return Fail("invalid URL escape", ErrorKind::kParse);
    req.path += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return {};
}

Result<tcp::endpoint> ResolveListen(asio::io_context& ioc, const std::string& address) {
  // The last colon separates the port, so "[::1]:8080" gives host "[::1]" and port "8080".
  const size_t colon = address.rfind(':');
  if (colon == std::string::npos) {
    return Fail(fmt::format("listen tcp {}: missing port in address", address),
                ErrorKind::kInvalid);
  }
  std::string host = address.substr(0, colon);
  const std::string port = address.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  } else if (host.find(':') != std::string::npos) {
    return Fail(fmt::format("listen tcp {}: too many colons in address", address),
                ErrorKind::kInvalid);
  }
  const auto port_num = ParseUint64(port);
  if (!port_num || *port_num > 65535) {
    return Fail(fmt::format("listen tcp {}: invalid port", address), ErrorKind::kInvalid);
  }
  const auto p = static_cast<unsigned short>(*port_num);
  // ":8080" listens on every IPv4 interface.
  if (host.empty()) return tcp::endpoint(tcp::v4(), p);
  beast::error_code ec;
  const auto ip = asio::ip::make_address(host, ec);
  // A literal address is used as it is; only host names go to the resolver, and its first result
  // is taken.
  if (!ec) return tcp::endpoint(ip, p);
  tcp::resolver resolver(ioc);
  const auto results = resolver.resolve(host, port, tcp::resolver::passive, ec);
  if (ec || results.empty()) {
    return Fail(fmt::format("listen tcp {}: lookup {}: {}", address, host,
                            ec ? ec.message() : "no such host"),
                ErrorKind::kNotExist);
  }
  return results.begin()->endpoint();
}

// These errors make the accept loop sleep and retry; any other accept error ends ListenAndServe.
bool TemporaryAcceptError(const beast::error_code& ec) {
  switch (ec.value()) {
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
    case ECONNABORTED:
    case EINTR:
    case EPROTO:
      return true;
    default:
      return false;
  }
}

}  // namespace

// The server object and every connection thread share this through shared_ptr, so detached threads
// keep it alive even after the HttpServer is destroyed.
struct HttpServer::State {
  std::string address;
  Handler handler;
  asio::io_context ioc;  // only for constructing sockets; every call is synchronous

  std::mutex mu;
  std::condition_variable all_done;  // conns became empty
  bool closed = false;               // guarded by mu; set by Shutdown
  int listen_fd = -1;                // guarded by mu; -1 when not listening
  // A list is used because insert and erase leave iterators to other elements valid, so each
  // connection thread can hold its own iterator until it erases it.
  std::list<Conn> conns;             // guarded by mu

  // Marks `c` idle or busy. False once the server is closing: the
  // connection must end instead.
  bool SetIdle(std::list<Conn>::iterator c, bool idle) {
    std::scoped_lock lock(mu);
    // Without this check, a connection that finished a request after Shutdown's scan would go idle
    // and wait for input that nothing would ever interrupt.
    if (closed) return false;
    c->idle = idle;
    return true;
  }

  bool Closed() {
    std::scoped_lock lock(mu);
    return closed;
  }

  void Serve(tcp::socket& sock, std::list<Conn>::iterator conn);
  void Respond(tcp::socket& sock, HttpResponse& res, unsigned version, bool head, bool keep,
               beast::error_code& ec);
};

void HttpServer::State::Respond(tcp::socket& sock, HttpResponse& res, unsigned version, bool head,
                                bool keep, beast::error_code& ec) {
  // Handler headers are inserted as given, with duplicates kept. Date is then set, replacing any
  // value the handler gave. keep_alive adjusts the Connection header to the request's version, and
  // prepare_payload sets Content-Length from the body.
  http::response<http::string_body> out;
  out.version(version);
  out.result(static_cast<unsigned>(res.status));
  for (const auto& [name, value] : res.headers) out.insert(beast::string_view(name), value);
  out.set(http::field::date, HttpDate());
  out.body() = std::move(res.body);
  out.keep_alive(keep);
  out.prepare_payload();
  // HEAD writes only the header, whose Content-Length still gives the size of the body the handler
  // produced.
  if (head) {
    http::response_serializer<http::string_body> sr(out);
    http::write_header(sock, sr, ec);
  } else {
    http::write(sock, out, ec);
  }
}

void HttpServer::State::Serve(tcp::socket& sock, std::list<Conn>::iterator conn) {
  beast::flat_buffer buf;
  beast::error_code ec;
  for (;;) {
    // Idle until the next request's first byte; Shutdown closes idle
    // connections. Bytes already buffered (a pipelined request) start at once.
    if (buf.size() == 0) {
      if (!SetIdle(conn, true)) return;
      sock.wait(tcp::socket::wait_read, ec);
      if (ec) return;
    }
    // This check also ends a connection whose idle wait was woken by Shutdown.
    if (!SetIdle(conn, false)) return;

    http::request_parser<http::buffer_body> parser;
    // 1 << 20 allows 1048576 bytes of header; a larger header gives header_limit and a 431 answer.
    parser.header_limit(1 << 20);
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());  // discarded as it arrives
    http::read_header(sock, buf, parser, ec);
    if (ec) {
      // Clean disconnects, mid-message disconnects and socket errors (which fall outside the HTTP
      // error category) end the connection without an answer. Other parse errors get 400 or 431
      // and then a close.
      if (ec == http::error::end_of_stream || ec == http::error::partial_message ||
          ec.category() != beast::error_code(http::error::end_of_stream).category()) {
        return;  // the client went away
      }
      HttpResponse bad;
      if (ec == http::error::header_limit) {
        bad.PlainError(431, "431 Request Header Fields Too Large");
      } else {
        bad.PlainError(400, "400 Bad Request");
      }
      Respond(sock, bad, 11, false, false, ec);
      return;
    }
    auto& msg = parser.get();
    const unsigned version = msg.version();
    const bool head = msg.method() == http::verb::head;
    bool keep = msg.keep_alive();

    HttpRequest req;
    req.method = Str(msg.method_string());
    req.target = Str(msg.target());
    for (const auto& f : msg) req.headers.emplace_back(Str(f.name_string()), Str(f.value()));
    // A bad target is only remembered, so that the body is still drained and the answer stays
    // correctly framed on the connection.
    const Status target_ok = SplitTarget(req.target, req);

    // 100 Continue is sent only while a body is still expected, so a client waiting for it goes on
    // to send the body, which the loop below discards.
    if (!parser.is_done() && beast::iequals(msg[http::field::expect], "100-continue")) {
      http::response<http::empty_body> cont(http::status::continue_, version);
      http::write(sock, cont, ec);
      if (ec) return;
    }
    // Each read fills scratch with up to 16384 body bytes. need_buffer only means scratch is full,
    // so the error is cleared and the same buffer is reused, discarding the data.
    while (!parser.is_done()) {
      char scratch[16384];
      msg.body().data = scratch;
      msg.body().size = sizeof scratch;
      http::read(sock, buf, parser, ec);
      if (ec == http::error::need_buffer) ec = {};
      if (ec) return;
    }

    HttpResponse res;
    if (!target_ok) {
      // For example "400 Bad Request: invalid URL escape"; the connection is then closed.
      res.PlainError(400, "400 Bad Request: " + target_ok.error().message());
      keep = false;
    } else {
      try {
        handler(req, res);
      } catch (const std::exception&) {
        // The response is reset so that any headers or body the handler set before throwing are
        // not sent.
        res = HttpResponse{};
        res.PlainError(500, "Internal Server Error");
        keep = false;
      }
    }
    // A closing server answers what is in flight and then hangs up.
    keep = keep && !Closed();
    Respond(sock, res, version, head, keep, ec);
    if (ec) {
      if (res.on_write_error) res.on_write_error(Error(ec.message(), ErrorKind::kIO));
      return;
    }
    if (!keep) return;
  }
}

Status HttpServer::ListenAndServe() {
  State& st = *state_;
  auto ep = ResolveListen(st.ioc, st.address);
  if (!ep) return std::unexpected(ep.error());

  tcp::acceptor acceptor(st.ioc);
  {
    // If Shutdown came before the listener existed, this returns success without binding.
    std::scoped_lock lock(st.mu);
    if (st.closed) return {};
  }
  beast::error_code ec;
  acceptor.open(ep->protocol(), ec);
  // reuse_address lets the port be bound again while sockets from an earlier listener are still in
  // TIME_WAIT.
  if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acceptor.bind(*ep, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return std::unexpected(ErrnoError(ec.value(), "listen tcp", st.address));
  {
    // closed is checked and listen_fd published under the same lock. Either Shutdown sees the
    // descriptor and shuts it down, or this call returns without accepting.
    std::scoped_lock lock(st.mu);
    if (st.closed) return {};
    st.listen_fd = acceptor.native_handle();
  }

  std::chrono::milliseconds backoff{0};
  for (;;) {
    tcp::socket sock(st.ioc);
    acceptor.accept(sock, ec);
    if (ec) {
      {
        std::scoped_lock lock(st.mu);
        if (st.closed) {
          // Shutdown's shutdown(2) is what made accept fail. The descriptor is forgotten here,
          // before the acceptor closes it on return.
          st.listen_fd = -1;
          return {};
        }
      }
      if (TemporaryAcceptError(ec)) {
        // Out of descriptors or memory: wait for connections to end.
        backoff = std::min(std::max(backoff * 2, std::chrono::milliseconds(5)),
                           std::chrono::milliseconds(1000));
        // Worked example: successive failures wait 5, 10, 20, … 640 ms, then 1000 ms each time
        // after that; one successful accept resets the wait to 0.
        std::this_thread::sleep_for(backoff);
        continue;
      }
      std::scoped_lock lock(st.mu);
      st.listen_fd = -1;
      return std::unexpected(ErrnoError(ec.value(), "accept tcp", st.address));
    }
    backoff = std::chrono::milliseconds(0);

    std::list<Conn>::iterator conn;
    {
      std::scoped_lock lock(st.mu);
      if (st.closed) continue;  // the next accept sees the closed listener
      // The connection is registered before its thread starts, so Shutdown waits for it from the
      // start.
      conn = st.conns.insert(st.conns.end(), Conn{sock.native_handle()});
    }
    try {
      // The count goes up before the thread exists, so a running task is never missing from
      // LiveConnections; the catch below undoes the increment.
      g_live_connections.fetch_add(1);
      // The lambda holds its own copy of state_ and takes ownership of the socket.
      std::thread([state = state_, s = std::move(sock), conn]() mutable {
        state->Serve(s, conn);
        {
          // Leave the list while the descriptor is still ours, so that
          // Shutdown never touches a number the system has handed out again.
          std::scoped_lock lock(state->mu);
          state->conns.erase(conn);
          if (state->conns.empty()) state->all_done.notify_all();
        }
        beast::error_code ignored;
        s.shutdown(tcp::socket::shutdown_both, ignored);
        s.close(ignored);
        g_live_connections.fetch_sub(1);
      }).detach();
    } catch (const std::system_error&) {
      // No thread for it: drop the connection (the socket closes with `sock`).
      g_live_connections.fetch_sub(1);
      std::scoped_lock lock(st.mu);
      st.conns.erase(conn);
      if (st.conns.empty()) st.all_done.notify_all();
    }
  }
}

Status HttpServer::Shutdown(std::chrono::steady_clock::time_point deadline) {
  State& st = *state_;
  std::unique_lock lock(st.mu);
  st.closed = true;
  // shutdown(2) wakes a blocked accept or read; the owners close the sockets.
  if (st.listen_fd >= 0) ::shutdown(st.listen_fd, SHUT_RDWR);
  for (const Conn& c : st.conns) {
    if (c.idle) ::shutdown(c.fd, SHUT_RDWR);
  }
  // wait_until releases mu while waiting and rechecks conns.empty() after each notify from an
  // exiting connection. It returns false when the deadline passes with connections still left.
  if (!st.all_done.wait_until(lock, deadline, [&] { return st.conns.empty(); })) {
    return Fail("server shutdown: deadline exceeded", ErrorKind::kTimeout);
  }
  return {};
}

HttpServer::HttpServer(std::string address, Handler handler) : state_(std::make_shared<State>()) {
  state_->address = std::move(address);
  state_->handler = std::move(handler);
}

HttpServer::~HttpServer() = default;

const std::string& HttpServer::address() const { return state_->address; }

int HttpServer::LiveConnections() { return g_live_connections.load(); }

}  // namespace telvorn::server
