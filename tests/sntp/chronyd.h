#pragma once

// A real NTP server for peer tests: chronyd serving its own clock as a local
// reference on a free loopback port, from a temporary directory. Started by
// the test and stopped by its pid.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "sntp/client.h"
#include "sntp/fake_server.h"

extern char** environ;

namespace telvorn::sntp::testing {

class Chronyd {
 public:
  static constexpr int kStratum = 7;

  // Empty when it started and answers; otherwise why not.
  std::string Start() {
    const char* binary = "/usr/sbin/chronyd";
    if (access(binary, X_OK) != 0) return "chronyd is not installed (scripts/install-deps)";
    if (geteuid() != 0) return "chronyd needs root here";
    char tmpl[] = "/tmp/telvorn-chronyd-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) return "mkdtemp failed";
    dir_ = tmpl;
    port_ = UnusedPort();
    const std::string conf = dir_ + "/chrony.conf";
    std::ofstream(conf) << "local stratum " << kStratum << "\n"
                        << "allow 127.0.0.1\n"
                        << "bindaddress 127.0.0.1\n"
                        << "port " << port_ << "\n"
                        << "cmdport 0\n"
                        << "pidfile " << dir_ << "/chronyd.pid\n"
                        << "driftfile " << dir_ << "/drift\n";

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    const std::string log = dir_ + "/chronyd.log";
    posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    const char* argv[] = {binary, "-x", "-d", "-u", "root", "-f", conf.c_str(), nullptr};
    const int rc = posix_spawn(&pid_, binary, &fa, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) {
      pid_ = -1;
      return "posix_spawn chronyd failed";
    }

    // Ready when it answers; it serves its local reference at once.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < give_up) {
      if (Query("127.0.0.1",
                QueryOptions{.timeout = std::chrono::milliseconds(200), .port = port_})) {
        return "";
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return "chronyd did not answer on port " + std::to_string(port_);
  }

  ~Chronyd() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      for (int i = 0; i < 40 && waitpid(pid_, nullptr, WNOHANG) == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      if (waitpid(pid_, nullptr, WNOHANG) == 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
      }
    }
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }

  int port() const { return port_; }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
  std::string dir_;
};

}  // namespace telvorn::sntp::testing
