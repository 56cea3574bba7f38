// The service under faults: its log directory going away or turning
// read-only, its log file system full, kernel files changing under a scrape,
// clients that vanish, crawl or flood. After each it still answers and the
// next scrape is whole.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <regex>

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
  std::string logs = dir / "logs";
  std::string log = logs + "/telvorn.log";
  std::optional<Service> svc;

  Running() { fs::create_directories(logs); }
  void Start(const std::string& proc = "", const std::string& sys = "",
             const std::string& max_size = "10MB", const std::string& mount_ns = "") {
    svc.emplace(dir,
                std::vector<std::string>{
                    "--config", dir.Write("c.yaml", ConfigText(port, log, "info", max_size))},
                proc, sys, mount_ns);
  }
};

// Records of a few hundred bytes pass this at once, so each record rotates
// and reaches the file by its name: a directory that went away or turned
// read-only shows at the next record.
constexpr const char* kRotateAtEveryRecord = "100";

// The lines of standard error that report a lost record.
std::vector<std::string> LostRecords(const std::string& err) {
  std::vector<std::string> out;
  std::istringstream in(err);
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with("Failed to write to log, ")) out.push_back(line);
  }
  return out;
}

// A scrape of the whole fixture tree: its last family is there, and its
// last line is complete.
void ExpectWhole(const std::string& body) {
  EXPECT_TRUE(Contains(body, "\n# TYPE node_zoneinfo_")) << body.size() << " bytes";
  EXPECT_TRUE(body.ends_with('\n'));
}

TEST(Fault, LogDirectoryRemovedWhileRunning) {
  Running r;
  r.Start("", "", kRotateAtEveryRecord);
  ASSERT_TRUE(r.svc->WaitReady(r.port)) << r.svc->Stderr();
  const std::string before = Scrape(r.port);
  ExpectWhole(before);
  fs::remove_all(r.logs);
  for (int i = 0; i < 20; ++i) ASSERT_EQ(Shape(Scrape(r.port)), Shape(before)) << i;

  // The shutdown's records are lost, each with its reason; the service still
  // stops cleanly. The first cannot move the file aside, the later ones
  // cannot create a new one.
  r.svc->Signal(SIGTERM);
  EXPECT_EQ(r.svc->Wait(), 0) << r.svc->Stderr();
  const auto lost = LostRecords(r.svc->Stderr());
  ASSERT_GE(lost.size(), 2u) << r.svc->Stderr();
  EXPECT_EQ(lost[0], "Failed to write to log, rename " + r.log + ": no such file or directory");
  for (size_t i = 1; i < lost.size(); ++i) {
    EXPECT_EQ(lost[i], "Failed to write to log, open " + r.log + ": no such file or directory");
  }
}

TEST(Fault, LogDirectoryReadOnlyWhileRunning) {
  // Permission bits do not stop root; a read-only mount does.
  if (geteuid() != 0) GTEST_SKIP() << "mounting needs root";
  Running r;
  MountNamespace ns;
  if (!ns.ok()) GTEST_SKIP() << "no private mount namespace here";
  r.Start("", "", kRotateAtEveryRecord, ns.NsFile());
  ASSERT_TRUE(r.svc->WaitReady(r.port)) << r.svc->Stderr();
  const std::string before = Scrape(r.port);
  ExpectWhole(before);
  // The open file keeps its writable mount; what goes by name meets this one.
  ASSERT_EQ(ns.Mount({"--bind", r.logs, r.logs}), 0);
  ASSERT_EQ(ns.Mount({"-o", "remount,bind,ro", r.logs}), 0);
  for (int i = 0; i < 20; ++i) ASSERT_EQ(Shape(Scrape(r.port)), Shape(before)) << i;

  r.svc->Signal(SIGTERM);
  EXPECT_EQ(r.svc->Wait(), 0) << r.svc->Stderr();
  const auto lost = LostRecords(r.svc->Stderr());
  ASSERT_GE(lost.size(), 2u) << r.svc->Stderr();
  // Moving a file aside is the first step that fails.
  EXPECT_TRUE(lost[0].starts_with("Failed to write to log, rename " + r.log)) << lost[0];
  EXPECT_TRUE(lost[0].ends_with(": read-only file system")) << lost[0];
  for (size_t i = 1; i < lost.size(); ++i) {
    EXPECT_EQ(lost[i], "Failed to write to log, open " + r.log + ": read-only file system");
  }
  for (const auto& f : fs::directory_iterator(r.logs)) {
    EXPECT_FALSE(Contains(ReadFile(f.path()), "Stopping Server")) << f.path();
  }
}

// One record of the log file's line format, whole.
bool IsRecordLine(const std::string& line) {
  static const std::regex record(
      R"(\[(ERROR|WARNING|INFO|DEBUG)\] \d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?(Z|[+-]\d\d:\d\d))"
      R"(  \[[^\[\]]+:\d+\]: .*)");
  return std::regex_match(line, record);
}

TEST(Fault, LogFileSystemFull) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting needs root";
  Running r;
  MountNamespace ns;
  if (!ns.ok()) GTEST_SKIP() << "no private mount namespace here";
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  if (const int st = ns.Mount({"-t", "tmpfs", "-o", "size=" + std::to_string(16 * page), "tmpfs",
                               r.logs});
      st != 0) {
    GTEST_SKIP() << "cannot mount a tmpfs: mount exited with " << st;
  }
  const std::string inside = ns.Path(r.logs);

  // A log from an earlier run, 60 bytes short of a full page, so that the
  // next record fits only in part; then nothing else fits.
  std::string earlier;
  while (earlier.size() < page - 100) earlier += "a record of an earlier run\n";
  earlier.resize(page - 60 - 1, '.');
  earlier += '\n';
  std::ofstream(inside + "/telvorn.log", std::ios::binary) << earlier;
  ASSERT_EQ(ReadFile(inside + "/telvorn.log"), earlier);
  {
    const int fd = open((inside + "/filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    const std::string block(page, 'f');
    while (write(fd, block.data(), block.size()) > 0) {
    }
    EXPECT_EQ(errno, ENOSPC);
    close(fd);
  }

  // The first record after the earlier ones passes this and rotates the next.
  r.Start("", "", std::to_string(earlier.size()), ns.NsFile());
  ASSERT_TRUE(r.svc->WaitReady(r.port)) << r.svc->Stderr();
  ASSERT_TRUE(r.svc->WaitFor(
      r.dir / "stderr", "Failed to write to log, write " + r.log + ": no space left on device\n"))
      << r.svc->Stderr();
  const std::string before = Scrape(r.port);
  ExpectWhole(before);
  for (int i = 0; i < 10; ++i) ASSERT_EQ(Shape(Scrape(r.port)), Shape(before)) << i;
  // The start-up's records that were lost left nothing of themselves.
  EXPECT_TRUE(ReadFile(inside + "/telvorn.log") == earlier);

  // Room again: the shutdown's records are all written.
  ASSERT_EQ(unlink((inside + "/filler").c_str()), 0);
  EXPECT_EQ(Shape(Scrape(r.port)), Shape(before));
  const size_t lost = LostRecords(r.svc->Stderr()).size();
  r.svc->Signal(SIGTERM);
  ASSERT_EQ(r.svc->Wait(), 0) << r.svc->Stderr();
  const auto lost_lines = LostRecords(r.svc->Stderr());
  EXPECT_EQ(lost_lines.size(), lost) << r.svc->Stderr();
  for (const auto& l : lost_lines) {
    EXPECT_EQ(l, "Failed to write to log, write " + r.log + ": no space left on device");
  }

  const std::string rotated = ReadFile(inside + "/telvorn.log.1");
  ASSERT_TRUE(rotated.starts_with(earlier)) << rotated.substr(0, 80);
  EXPECT_FALSE(fs::exists(inside + "/telvorn.log.2"));
  const std::string current = ReadFile(inside + "/telvorn.log");
  for (const std::string& written : {rotated.substr(earlier.size()), current}) {
    EXPECT_TRUE(written.empty() || written.ends_with('\n')) << written;
    std::istringstream lines(written);
    for (std::string line; std::getline(lines, line);) EXPECT_TRUE(IsRecordLine(line)) << line;
  }
  const std::string written = rotated.substr(earlier.size()) + current;
  const size_t signal = written.find("service received signal: terminated\n");
  EXPECT_NE(signal, std::string::npos) << written;
  EXPECT_NE(written.find("Exit exporter server completed\n", signal), std::string::npos) << written;
}

TEST(Fault, KernelFilesChangingBetweenReads) {
  TempDir roots;
  fs::copy(fs::path(TELVORN_FIXTURES) / "proc", roots / "proc", fs::copy_options::recursive);
  fs::copy(fs::path(TELVORN_FIXTURES) / "sys", roots / "sys", fs::copy_options::recursive);
  Running r;
  r.Start(roots / "proc", roots / "sys");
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
  r.Start();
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
