#include "utils/signals.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <mutex>

namespace telvorn {

namespace {

// The signal handler's only job: one byte per signal into a non-blocking
// pipe (async-signal-safe). Extra signals that find the pipe full are lost,
// which is fine: only the first one counts.
int g_pipe[2] = {-1, -1};

extern "C" void OnSignal(int signo) {
  const int saved = errno;
  const unsigned char b = static_cast<unsigned char>(signo);
  [[maybe_unused]] ssize_t n = write(g_pipe[1], &b, 1);
  errno = saved;
}

bool Subscribe() {
  static std::once_flag once;
  static bool ok = false;
  std::call_once(once, [] {
    if (pipe2(g_pipe, O_NONBLOCK | O_CLOEXEC) != 0) return;
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ok = sigaction(SIGINT, &sa, nullptr) == 0 && sigaction(SIGTERM, &sa, nullptr) == 0;
  });
  return ok;
}

std::string_view SignalName(int signo) {
  switch (signo) {
    case SIGINT:
      return "interrupt";
    case SIGTERM:
      return "terminated";
    default:
      return "unknown signal";
  }
}

}  // namespace

std::jthread HandleSignals(std::function<void(std::string_view)> action) {
  if (!Subscribe()) return {};  // the default actions stay: the process still ends on them
  // Only signals from now on count; drop any an earlier watcher left behind.
  unsigned char stale;
  while (read(g_pipe[0], &stale, 1) == 1) {
  }
  const int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  return std::jthread([action = std::move(action), wake](std::stop_token stop) {
    {
      // Wakes the poll below; destroyed (and finished) before `wake` closes.
      std::stop_callback on_stop(stop, [wake] {
        const uint64_t one = 1;
        [[maybe_unused]] ssize_t n = write(wake, &one, sizeof one);
      });
      std::once_flag once;
      for (;;) {
        pollfd fds[2] = {{g_pipe[0], POLLIN, 0}, {wake, POLLIN, 0}};
        const int n = poll(fds, wake >= 0 ? 2 : 1, -1);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 || (fds[1].revents & POLLIN) || stop.stop_requested()) break;
        unsigned char b = 0;
        if (read(g_pipe[0], &b, 1) == 1) {
          std::call_once(once, action, SignalName(b));
          break;
        }
      }
    }
    if (wake >= 0) close(wake);
  });
}

}  // namespace telvorn
