#pragma once

// Starts the real service binary and talks HTTP to it over loopback.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace telvorn::e2e {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

inline int CountOf(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t p = text.find(part); p != std::string::npos; p = text.find(part, p + 1)) ++n;
  return n;
}

// A fresh directory, removed with everything in it.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "telvorn-e2e-XXXXXX").string();
    path_ = mkdtemp(tmpl.data()) ? tmpl : "";
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  std::string Write(const std::string& name, const std::string& content) const {
    std::ofstream(*this / name, std::ios::binary) << content;
    return *this / name;
  }

 private:
  std::string path_;
};

// A loopback port that was free a moment ago: bound to port 0, read back.
inline int FreePort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

// The usual test configuration: loopback, the given port, log in `dir`.
inline std::string ConfigText(int port, const std::string& log_path,
                              const std::string& level = "info",
                              const std::string& max_size = "10MB") {
  return "address: 127.0.0.1\nport: " + std::to_string(port) + "\nlog:\n  level: " + level +
         "\n  log_path: " + log_path + "\n  max_size: " + max_size + "\n  max_age: 168h\n";
}

struct Response {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  std::string Header(const std::string& name) const {
    for (const auto& [k, v] : headers) {
      if (strcasecmp(k.c_str(), name.c_str()) == 0) return v;
    }
    return "<absent>";
  }
};

// One client connection to the service.
class Conn {
 public:
  explicit Conn(int port) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // A service that never answers fails the test instead of hanging it.
    const timeval limit{10, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      close(fd_);
      fd_ = -1;
    }
  }
  ~Conn() {
    if (fd_ >= 0) close(fd_);
  }
  Conn(const Conn&) = delete;
  Conn(Conn&& o) noexcept : fd_(std::exchange(o.fd_, -1)), buf_(std::move(o.buf_)) {}

  bool ok() const { return fd_ >= 0; }
  int fd() const { return fd_; }

  bool Send(const std::string& data) {
    size_t off = 0;
    while (off < data.size()) {
      const ssize_t n = send(fd_, data.data() + off, data.size() - off, MSG_NOSIGNAL);
      if (n <= 0) return false;
      off += static_cast<size_t>(n);
    }
    return true;
  }

  // Reads one response with a Content-Length body (what the service sends).
  std::optional<Response> Read() {
    size_t end;
    while ((end = buf_.find("\r\n\r\n")) == std::string::npos) {
      if (!Fill()) return std::nullopt;
    }
    Response r;
    std::istringstream head(buf_.substr(0, end));
    std::string line;
    std::getline(head, line);
    if (line.size() < 12) return std::nullopt;
    r.status = std::stoi(line.substr(9, 3));
    size_t length = 0;
    while (std::getline(head, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      const size_t colon = line.find(':');
      if (colon == std::string::npos) continue;
      std::string value = line.substr(colon + 1);
      value.erase(0, value.find_first_not_of(' '));
      r.headers.emplace_back(line.substr(0, colon), value);
      if (strcasecmp(line.substr(0, colon).c_str(), "Content-Length") == 0) {
        length = std::stoul(value);
      }
    }
    buf_.erase(0, end + 4);
    while (buf_.size() < length) {
      if (!Fill()) return std::nullopt;
    }
    r.body = buf_.substr(0, length);
    buf_.erase(0, length);
    return r;
  }

  std::optional<Response> Request(const std::string& method, const std::string& target,
                                  const std::string& extra_headers = "") {
    if (!Send(method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra_headers +
              "\r\n")) {
      return std::nullopt;
    }
    return Read();
  }

  // Whether the peer has closed the connection (read gives end of file).
  bool PeerClosed() { return !Fill(); }

 private:
  bool Fill() {
    char tmp[65536];
    const ssize_t n = recv(fd_, tmp, sizeof tmp, 0);
    if (n <= 0) return false;
    buf_.append(tmp, static_cast<size_t>(n));
    return true;
  }

  int fd_ = -1;
  std::string buf_;
};

inline std::optional<Response> Fetch(int port, const std::string& target,
                                     const std::string& method = "GET",
                                     const std::string& extra_headers = "") {
  Conn c(port);
  if (!c.ok()) return std::nullopt;
  return c.Request(method, target, "Connection: close\r\n" + extra_headers);
}

// A private mount namespace, kept by a child that waits in it until the
// object goes. The service can be started in it (Service's `mount_ns`) and
// the test mounts in it, so the host sees none of those mounts; Path()
// reaches a file as the namespace sees it, also after the service ended.
class MountNamespace {
 public:
  MountNamespace() {
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      // System calls only: the test may have other threads.
      // Private first, or mounts made in here would reach the host's tree.
      const char ok = unshare(CLONE_NEWNS) == 0 &&
                              mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0
                          ? 'y'
                          : 'n';
      (void)!write(ready[1], &ok, 1);
      for (;;) pause();
    }
    close(ready[1]);
    char c = 'n';
    ok_ = pid_ > 0 && read(ready[0], &c, 1) == 1 && c == 'y';
    close(ready[0]);
  }
  ~MountNamespace() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  MountNamespace(const MountNamespace&) = delete;
  MountNamespace& operator=(const MountNamespace&) = delete;

  bool ok() const { return ok_; }
  std::string NsFile() const { return "/proc/" + std::to_string(pid_) + "/ns/mnt"; }
  std::string Path(const std::string& absolute) const {
    return "/proc/" + std::to_string(pid_) + "/root" + absolute;
  }

  // mount(8) with `args` inside the namespace: its exit status, or -1. Run
  // through nsenter: a child forked from this test cannot join the namespace
  // itself when the sanitizer runtime has started a thread in it.
  int Mount(const std::vector<std::string>& args) const {
    std::vector<std::string> argv_s = {"nsenter", "--mount=" + NsFile(), "--", "mount"};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t p = -1;
    if (posix_spawnp(&p, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int st = 0;
    if (waitpid(p, &st, 0) != p || !WIFEXITED(st)) return -1;
    return WEXITSTATUS(st);
  }

 private:
  pid_t pid_ = -1;
  bool ok_ = false;
};

// The service binary as a child process, its standard output and error in
// files of `dir`. The kernel roots are the fixture trees unless `roots`
// names a directory to serve as both. With `mount_ns` (a MountNamespace's
// NsFile()) it runs in that mount namespace.
class Service {
 public:
  Service(const TempDir& dir, std::vector<std::string> args, const std::string& roots = "",
          const std::string& sys_root = "", const std::string& mount_ns = "")
      : dir_(dir) {
    std::vector<std::string> argv_s = {TELVORN_BINARY};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    // nsenter joins the namespace and becomes the service (no fork; see
    // MountNamespace::Mount).
    if (!mount_ns.empty()) argv_s.insert(argv_s.begin(), {"nsenter", "--mount=" + mount_ns, "--"});
    std::vector<char*> argv;
    for (auto& a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);

    std::vector<std::string> env_s = {
        "TELVORN_PROCFS=" + (roots.empty() ? std::string(TELVORN_FIXTURES) + "/proc" : roots),
        "TELVORN_SYSFS=" + (!sys_root.empty() ? sys_root
                            : roots.empty()   ? std::string(TELVORN_FIXTURES) + "/sys"
                                              : roots)};
    for (char** e = environ; *e != nullptr; ++e) {
      if (!std::string_view(*e).starts_with("TELVORN_")) env_s.emplace_back(*e);
    }
    std::vector<char*> env;
    for (auto& e : env_s) env.push_back(e.data());
    env.push_back(nullptr);

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, (dir / "stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addopen(&fa, 2, (dir / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    if (posix_spawnp(&pid_, argv[0], &fa, nullptr, argv.data(), env.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
  }

  ~Service() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  void Signal(int sig) { kill(pid_, sig); }

  // Polls until the health check answers; false if the process ended first
  // or 10 s passed.
  bool WaitReady(int port) {
    const auto until = Clock::now() + 10s;
    while (Clock::now() < until) {
      if (Exited()) return false;
      if (auto r = Fetch(port, "/healthz"); r && r->status == 200) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }

  // Polls `file` of the service (a log, "stderr") until it holds `text`.
  bool WaitFor(const std::string& path, const std::string& text) {
    const auto until = Clock::now() + 10s;
    while (Clock::now() < until) {
      if (Contains(ReadFile(path), text)) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }

  // The exit status, 128 + the signal number if a signal ended it, or -1
  // when it is still running after `timeout` (it is killed then).
  int Wait(std::chrono::milliseconds timeout = 10s) {
    const auto until = Clock::now() + timeout;
    while (!Exited()) {
      if (Clock::now() >= until) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        exited_ = true;
        return -1;
      }
      std::this_thread::sleep_for(2ms);
    }
    return status_;
  }

  std::string Stdout() const { return ReadFile(dir_ / "stdout"); }
  std::string Stderr() const { return ReadFile(dir_ / "stderr"); }

 private:
  bool Exited() {
    if (exited_) return true;
    int st = 0;
    if (waitpid(pid_, &st, WNOHANG) == pid_) {
      exited_ = true;
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    }
    return exited_;
  }

  const TempDir& dir_;
  pid_t pid_ = -1;
  bool exited_ = false;
  int status_ = -1;
};

}  // namespace telvorn::e2e
