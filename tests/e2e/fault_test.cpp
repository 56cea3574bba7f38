// The service under faults: its log going away, kernel files changing under
// a scrape, clients that vanish, crawl or flood. After each it still answers
// and the next scrape is whole.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>

#include "e2e/harness.h"

namespace telvorn::e2e {
namespace {

namespace fs = std::filesystem;

// A scrape's shape: each line without its value, so that clocks that moved
// on between two scrapes do not count as a difference.
std::vector<std::string> Shape(const std::string& body) {
  std::vector<std::string> out;
  std::istringstream in(body);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.starts_with('#')) line = line.substr(0, line.rfind(' '));
    out.push_back(line);
  }
  return out;
}

std::string Scrape(int port) {
  auto r = Fetch(port, "/metrics");
  if (!r || r->status != 200) return "";
  return r->body;
}

size_t OpenFds(pid_t pid) {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e :
       fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
    ++n;
  }
  return n;
}

// Whether the open descriptors come back to `want` within a few seconds
// (connection threads close theirs as they end).
bool FdsSettle(pid_t pid, size_t want) {
  const auto until = Clock::now() + 5s;
  while (Clock::now() < until) {
    if (OpenFds(pid) <= want) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

struct Running {
  TempDir dir;
  int port = FreePort();
  std::string log;
  std::optional<Service> svc;

  explicit Running(const std::string& log_name = "telvorn.log", const std::string& proc = "",
                   const std::string& sys = "") {
    fs::create_directories(dir / "logs");
    log = dir / ("logs/" + log_name);
    svc.emplace(dir, std::vector<std::string>{"--config", dir.Write("c.yaml", ConfigText(port, log))},
                proc, sys);
  }
};

TEST(Fault, LogDirectoryRemovedOrUnwritableWhileRunning) {
  for (const bool remove : {true, false}) {
    SCOPED_TRACE(remove ? "removed" : "unwritable");
    Running r;
    ASSERT_TRUE(r.svc->WaitReady(r.port)) << r.svc->Stderr();
    const std::string before = Scrape(r.port);
    ASSERT_FALSE(before.empty());
    if (remove) {
      fs::remove_all(r.dir / "logs");
    } else {
      fs::permissions(r.dir / "logs", fs::perms::none);
    }
    for (int i = 0; i < 20; ++i) ASSERT_EQ(Shape(Scrape(r.port)), Shape(before)) << i;
    // The shutdown's records go to a file that is gone or closed to us;
    // the service still stops cleanly.
    r.svc->Signal(SIGTERM);
    EXPECT_EQ(r.svc->Wait(), 0) << r.svc->Stderr();
    std::error_code ec;  // lets the temporary directory be removed
    fs::permissions(r.dir / "logs", fs::perms::owner_all, ec);
  }
}

TEST(Fault, KernelFilesChangingBetweenReads) {
  TempDir roots;
  fs::copy(fs::path(TELVORN_FIXTURES) / "proc", roots / "proc", fs::copy_options::recursive);
  fs::copy(fs::path(TELVORN_FIXTURES) / "sys", roots / "sys", fs::copy_options::recursive);
  Running r("telvorn.log", roots / "proc", roots / "sys");
  ASSERT_TRUE(r.svc->WaitReady(r.port)) << r.svc->Stderr();
  const std::string before = Scrape(r.port);
  ASSERT_FALSE(before.empty());

  // Files rewritten in place (a reader may see them half written, empty or
  // grown), replaced, and removed and put back, while scrapes run.
  const std::vector<std::string> files = {"proc/zoneinfo", "proc/net/rpc/nfsd", "proc/cgroups",
                                          "proc/drbd", "proc/net/ip_vs_stats"};
  std::vector<std::string> originals;
  for (const auto& f : files) originals.push_back(ReadFile(roots / f));
  std::atomic<bool> done{false};
  std::thread churn([&] {
    for (int round = 0; !done; ++round) {
      for (size_t i = 0; i < files.size(); ++i) {
        const std::string path = roots / files[i];
        const std::string& o = originals[i];
        switch (round % 4) {
          case 0:
            std::ofstream(path, std::ios::binary) << o.substr(0, o.size() / 2);
            break;
          case 1:
            std::ofstream(path, std::ios::binary) << o << o;
            break;
          case 2:
            fs::remove(path);
            break;
          default:
            std::ofstream(path + ".new", std::ios::binary) << o;
            fs::rename(path + ".new", path);
        }
      }
    }
  });
  int answered = 0;
  for (int i = 0; i < 40; ++i) {
    auto resp = Fetch(r.port, "/metrics");
    ASSERT_TRUE(resp) << "no answer to scrape " << i;
    EXPECT_TRUE(resp->status == 200 || resp->status == 500) << resp->status;
    answered += resp->status == 200;
  }
  done = true;
  churn.join();
  for (size_t i = 0; i < files.size(); ++i) {
    std::ofstream(roots / files[i], std::ios::binary) << originals[i];
  }
  EXPECT_GT(answered, 0);
  EXPECT_EQ(Shape(Scrape(r.port)), Shape(before));
}

TEST(Fault, MisbehavingClients) {
  Running r;
  ASSERT_TRUE(r.svc->WaitReady(r.port)) << r.svc->Stderr();
  const std::string before = Scrape(r.port);
  ASSERT_FALSE(before.empty());
  const size_t fds = OpenFds(r.svc->pid());

  // Hang up in the middle of the response, with a reset.
  for (int i = 0; i < 50; ++i) {
    Conn c(r.port);
    ASSERT_TRUE(c.Send("GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n"));
    char head[64];
    ASSERT_GT(recv(c.fd(), head, sizeof head, 0), 0);
    const linger abort{1, 0};
    setsockopt(c.fd(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  }
  EXPECT_EQ(Shape(Scrape(r.port)), Shape(before));

  // A reader that takes its time holds up nobody else.
  {
    Conn slow(r.port);
    const int small = 4096;
    setsockopt(slow.fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    ASSERT_TRUE(slow.Send("GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n"));
    for (int i = 0; i < 20; ++i) ASSERT_EQ(Shape(Scrape(r.port)), Shape(before)) << i;
    auto late = slow.Read();
    ASSERT_TRUE(late);
    EXPECT_EQ(Shape(late->body), Shape(before));
  }

  // A thousand connections opened and dropped, some after a partial request.
  for (int batch = 0; batch < 10; ++batch) {
    std::vector<Conn> conns;
    for (int i = 0; i < 100; ++i) {
      conns.emplace_back(r.port);
      ASSERT_TRUE(conns.back().ok());
      if (i % 2) conns.back().Send("GET /metr");
    }
  }
  EXPECT_EQ(Shape(Scrape(r.port)), Shape(before));
  EXPECT_TRUE(FdsSettle(r.svc->pid(), fds)) << OpenFds(r.svc->pid()) << " open, " << fds
                                            << " before";
}

}  // namespace
}  // namespace telvorn::e2e
