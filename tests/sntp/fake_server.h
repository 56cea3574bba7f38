#pragma once

// A UDP server on 127.0.0.1 (a free port) that answers each NTP request with
// whatever the test's responder makes of it, from its own thread.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <thread>
#include <vector>

#include "sntp/ntp_time.h"
#include "sntp/packet.h"

namespace telvorn::sntp::testing {

inline NtpTime NtpNow() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return FromUnix(ts.tv_sec, ts.tv_nsec);
}

inline NtpTime Seconds32(int64_t s) { return static_cast<NtpTime>(s) << 32; }

// A plausible reply to `req` from a stratum 2 server whose clock is the
// local one: received and sent now, reference time a minute ago.
inline Header GoodReply(const Header& req) {
  Header h;
  h.version = req.version;
  h.mode = 4;
  h.stratum = 2;
  h.rootDelay = 0x00000800;       // 1/32 s
  h.rootDispersion = 0x00000400;  // 1/64 s
  h.referenceID = 0x7f7f0101;
  h.originTime = req.transmitTime;
  h.receiveTime = NtpNow();
  h.transmitTime = h.receiveTime;
  h.referenceTime = h.receiveTime - Seconds32(60);
  return h;
}

inline std::vector<uint8_t> Bytes(const Header& h) {
  const auto b = EncodeHeader(h);
  return {b.begin(), b.end()};
}

class FakeServer {
 public:
  // Given the request's bytes, the reply's bytes; nothing means stay silent.
  using Responder = std::function<std::optional<std::vector<uint8_t>>(std::span<const uint8_t>)>;

  explicit FakeServer(Responder respond) : respond_(std::move(respond)) {
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    const int on = 1;
    setsockopt(fd_, IPPROTO_IP, IP_RECVTTL, &on, sizeof on);
    thread_ = std::jthread([this](std::stop_token stop) { Serve(stop); });
  }
  ~FakeServer() {
    thread_.request_stop();
    thread_.join();
    close(fd_);
  }

  int port() const { return port_; }

  // The bytes and IP time-to-live of every request received so far.
  std::vector<std::vector<uint8_t>> requests() const {
    std::scoped_lock l(mu_);
    return requests_;
  }
  std::vector<int> ttls() const {
    std::scoped_lock l(mu_);
    return ttls_;
  }

 private:
  void Serve(std::stop_token stop) {
    while (!stop.stop_requested()) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      uint8_t buf[512];
      alignas(cmsghdr) char control[64];
      sockaddr_in from{};
      iovec iov{buf, sizeof buf};
      msghdr msg{};
      msg.msg_name = &from;
      msg.msg_namelen = sizeof from;
      msg.msg_iov = &iov;
      msg.msg_iovlen = 1;
      msg.msg_control = control;
      msg.msg_controllen = sizeof control;
      const ssize_t n = recvmsg(fd_, &msg, 0);
      if (n < 0) continue;
      int ttl = -1;
      for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_TTL) {
          std::memcpy(&ttl, CMSG_DATA(c), sizeof ttl);
        }
      }
      const std::span<const uint8_t> req(buf, static_cast<size_t>(n));
      {
        std::scoped_lock l(mu_);
        requests_.emplace_back(req.begin(), req.end());
        ttls_.push_back(ttl);
      }
      if (auto reply = respond_(req)) {
        sendto(fd_, reply->data(), reply->size(), 0, reinterpret_cast<sockaddr*>(&from),
               msg.msg_namelen);
      }
    }
  }

  Responder respond_;
  int fd_ = -1;
  int port_ = 0;
  mutable std::mutex mu_;
  std::vector<std::vector<uint8_t>> requests_;  // guarded by mu_
  std::vector<int> ttls_;                       // guarded by mu_
  std::jthread thread_;
};

// A loopback UDP port on which nothing listens (bound, read back, released).
inline int UnusedPort() {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

}  // namespace telvorn::sntp::testing
