/*
 * Carries out one SNTP exchange over a connected UDP socket. The server address is parsed and
 * resolved, and a socket is opened for the first resolved family, optionally given a TTL, and
 * connected. A request carrying a random transmit timestamp is then sent. The reply is awaited
 * with poll against a single monotonic deadline and handed to ParseReply together with that random
 * origin and the two local timestamps. Fd and the addrinfo deleter release the socket and the
 * lookup result on every return path.
 */
#include "sntp/client.h"

#include <fmt/format.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <ctime>
#include <memory>

#include "sntp/address.h"

namespace telvorn::sntp {

namespace {

using Clock = std::chrono::steady_clock;

// recv truncates a longer datagram to this size; ParseReply reads only the header bytes at its
// start.
constexpr size_t kMaxReply = 8192;

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

struct AddrInfoFree {
  void operator()(addrinfo* ai) const { freeaddrinfo(ai); }
};

// Eight bytes from the kernel's secure random source.
Result<NtpTime> RandomTimestamp() {
  NtpTime v = 0;
  auto* p = reinterpret_cast<uint8_t*>(&v);
  size_t got = 0;
  // getrandom may return fewer bytes than asked for or be interrupted, so the loop retries on
  // EINTR and continues from where the previous call stopped.
  while (got < sizeof v) {
    const ssize_t n = getrandom(p + got, sizeof v - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(ErrnoError(errno, "getrandom", "transmit timestamp"));
    }
    got += static_cast<size_t>(n);
  }
  return v;
}

NtpTime WallClockNow() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return FromUnix(ts.tv_sec, ts.tv_nsec);
}

Status SetTTL(int fd, int family, int ttl) {
  // The resolved family picks the option: IPv6 sockets get the unicast hop limit and IPv4 sockets
  // get IP_TTL.
  const int rc = family == AF_INET6
                     ? setsockopt(fd, IPPROTO_IPV6, IPV6_UNICAST_HOPS, &ttl, sizeof ttl)
                     : setsockopt(fd, IPPROTO_IP, IP_TTL, &ttl, sizeof ttl);
  if (rc != 0) return std::unexpected(ErrnoError(errno, "setsockopt", "IP TTL"));
  return {};
}

}  // namespace

Result<Response> Query(std::string_view server, const QueryOptions& opts) {
  auto addr = ParseServerAddress(server, opts.port);
  if (!addr) return std::unexpected(addr.error());
  const std::string where = "udp " + addr->String();

  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  hints.ai_protocol = IPPROTO_UDP;
  // AI_NUMERICSERV stops getaddrinfo from looking the port up as a service name, since it is
  // always digits here.
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const int gai =
      getaddrinfo(addr->host.c_str(), std::to_string(addr->port).c_str(), &hints, &found);
  if (gai != 0) {
    return Fail(fmt::format("lookup {}: {}", addr->host, gai_strerror(gai)), ErrorKind::kIO);
  }
  const std::unique_ptr<addrinfo, AddrInfoFree> ai(found);

  const Clock::time_point deadline = Clock::now() + opts.timeout;
  Fd sock;
  // Only the first lookup result is used; its family decides both the socket type and which TTL
  // option applies.
  sock.fd = socket(ai->ai_family, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
  if (sock.fd < 0) return std::unexpected(ErrnoError(errno, "socket", where));
  if (opts.ttl != 0) {
    if (auto s = SetTTL(sock.fd, ai->ai_family, opts.ttl); !s) return std::unexpected(s.error());
  }
  // Connected, so that only the server's datagrams reach us and a refusal
  // (nothing listening) ends the wait at once.
  if (connect(sock.fd, ai->ai_addr, ai->ai_addrlen) != 0) {
    return std::unexpected(ErrnoError(errno, "dial", where));
  }

  auto xmit = RandomTimestamp();
  if (!xmit) return std::unexpected(xmit.error());
  // The random value is kept in xmit because the reply must echo it as its origin time.
  const auto request = EncodeHeader(ClientRequest(opts.version, *xmit));

  // t1 on the wall clock and sent_at on the monotonic clock are taken at the same point, so t4 can
  // be derived from the measured elapsed time instead of from a second wall-clock reading.
  const NtpTime t1 = WallClockNow();
  const Clock::time_point sent_at = Clock::now();
  // With MSG_DONTWAIT, a send that cannot complete at once fails the query instead of blocking
  // past the deadline.
  if (send(sock.fd, request.data(), request.size(), MSG_DONTWAIT) !=
      static_cast<ssize_t>(request.size())) {
    return std::unexpected(ErrnoError(errno, "write", where));
  }

  std::array<uint8_t, kMaxReply> buf;
  ssize_t n = -1;
  for (;;) {
    // Rounding up to whole milliseconds turns, for example, 0.4 ms left into a 1 ms poll instead
    // of a zero-length poll that would spin; once no time is left, the query times out.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      return Fail(fmt::format("read {}: i/o timeout", where), ErrorKind::kTimeout);
    }
    pollfd p{sock.fd, POLLIN, 0};
    const int ready = poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno != EINTR) return std::unexpected(ErrnoError(errno, "poll", where));
    // A poll timeout (0) or an interruption loops back, where the deadline check decides whether
    // to wait again.
    if (ready <= 0) continue;
    // A readiness report can still be followed by EAGAIN, so the receive never blocks and that
    // case simply waits again.
    n = recv(sock.fd, buf.data(), buf.size(), MSG_DONTWAIT);
    if (n >= 0) break;
    if (errno != EAGAIN && errno != EINTR) {
      return std::unexpected(ErrnoError(errno, "read", where));
    }
  }
  // The monotonic clock measures the exchange, so a step of the wall clock
  // in between cannot make it negative.
  const auto elapsed = std::max(Clock::now() - sent_at, Clock::duration::zero());
  const NtpTime t4 =
      t1 + NanosToFixed(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count());
  return ParseReply(std::span<const uint8_t>(buf.data(), static_cast<size_t>(n)), *xmit, t1, t4);
}

}  // namespace telvorn::sntp
