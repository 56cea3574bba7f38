/*
 * End-to-end checks of the service process's life cycle. Each test starts the service from a
 * generated config file in a temporary directory, on a loopback port, and waits until it is ready.
 * It then signals the process or lets it fail, and checks the exit status, the timing, the stdout
 * and stderr text and the log file. Log checks go through InOrder, which only needs the expected
 * fragments to appear in sequence, so other lines may sit between them.
 */
#include <gtest/gtest.h>

#include "e2e/harness.h"

namespace telvorn::e2e {
namespace {

// Whether `lines` occur in `text` in this order.
::testing::AssertionResult InOrder(const std::string& text, const std::vector<std::string>& lines) {
  // Each fragment is searched for only after the end of the previous match, so order matters. For
  // example, with text "ab" and lines {"b", "a"}, "b" is found at 1, at becomes 2, and "a" is then
  // reported missing.
  size_t at = 0;
  for (const auto& l : lines) {
    const size_t p = text.find(l, at);
    if (p == std::string::npos) {
      return ::testing::AssertionFailure() << "missing or out of order: " << l << "\n" << text;
    }
    at = p + l.size();
  }
  return ::testing::AssertionSuccess();
}

// Runs once per signal with a fresh directory, port and process. The name is the word the service
// must log after "service received signal:".
TEST(Lifecycle, SignalStopsGracefullyWithStatus0) {
  const struct {
    int sig;
    const char* name;
  } cases[] = {{SIGTERM, "terminated"}, {SIGINT, "interrupt"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const int port = FreePort();
    const std::string log = dir / "telvorn.log";
    Service svc(dir, {"--config", dir.Write("c.yaml", ConfigText(port, log))});
    ASSERT_TRUE(svc.WaitReady(port)) << svc.Stderr();
    // An idle keep-alive connection does not hold the shutdown up.
    Conn idle(port);
    ASSERT_TRUE(idle.Request("GET", "/healthz"));

    // Timed from the signal: the process must exit with status 0 in under a second even though the
    // idle connection is still open.
    const auto start = Clock::now();
    svc.Signal(c.sig);
    EXPECT_EQ(svc.Wait(), 0);
    EXPECT_LT(Clock::now() - start, 1s);
    EXPECT_TRUE(idle.PeerClosed());
    EXPECT_EQ(svc.Stdout(), "Listening and serving telvorn on [http://127.0.0.1:" +
                                std::to_string(port) + "]\nShutting down server...");
    EXPECT_TRUE(
        InOrder(ReadFile(log),
                {"]:  Server is running on 127.0.0.1:" + std::to_string(port),
                 "]:  telvorn sucessfully setup. SetUp running.\n", "]:  Runing  telvorn\n",
                 std::string("]:  service received signal: ") + c.name + "\n",
                 "]:  Stopping Server\n", "]:  Shutting down server...\n", "[INFO] ",
                 "]:  Server gracefully stopped\n", "]:  Exit exporter server completed\n"}));
  }
}

// The first SIGTERM starts a shutdown that waits for the unfinished request until a deadline, then
// still exits 0, between one and three seconds after the signal. The later signals must not
// produce a second "received signal" line.
TEST(Lifecycle, RequestInFlightPastTheDeadlineAndASecondSignal) {
  TempDir dir;
  const int port = FreePort();
  const std::string log = dir / "telvorn.log";
  Service svc(dir, {"--config", dir.Write("c.yaml", ConfigText(port, log))});
  ASSERT_TRUE(svc.WaitReady(port)) << svc.Stderr();

  // A scrape whose body never arrives: the "100 Continue" shows that the
  // service is inside the request.
  Conn stuck(port);
  ASSERT_TRUE(
      stuck.Send("POST /metrics HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n"
                 "Expect: 100-continue\r\n\r\n"));
  auto cont = stuck.Read();
  ASSERT_TRUE(cont);
  ASSERT_EQ(cont->status, 100);

  const auto start = Clock::now();
  svc.Signal(SIGTERM);
  // Waiting for this line makes the extra signals arrive while the shutdown is already under way.
  ASSERT_TRUE(svc.WaitFor(log, "]:  Stopping Server\n"));
  svc.Signal(SIGTERM);  // ignored
  svc.Signal(SIGINT);   // ignored
  EXPECT_EQ(svc.Wait(), 0);
  const auto took = Clock::now() - start;
  EXPECT_GE(took, 1s);
  EXPECT_LT(took, 3s);
  const std::string text = ReadFile(log);
  EXPECT_TRUE(InOrder(
      text, {"]:  service received signal: terminated\n", "]:  Stopping Server\n", "[WARNING] ",
             "]:  Server shutdown timed out\n", "]:  Exit exporter server completed\n"}));
  EXPECT_EQ(CountOf(text, "service received signal"), 1) << text;
  EXPECT_EQ(svc.Stderr().find("level=error"), std::string::npos) << svc.Stderr();
}

// The body is sent only after the shutdown has begun, yet the request must get a full 200 answer
// marked Connection: close before the process exits 0.
TEST(Lifecycle, RequestInFlightFinishesDuringShutdown) {
  TempDir dir;
  const int port = FreePort();
  const std::string log = dir / "telvorn.log";
  Service svc(dir, {"--config", dir.Write("c.yaml", ConfigText(port, log))});
  ASSERT_TRUE(svc.WaitReady(port)) << svc.Stderr();

  Conn c(port);
  ASSERT_TRUE(
      c.Send("POST /metrics HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n"
             "Expect: 100-continue\r\n\r\n"));
  auto cont = c.Read();
  ASSERT_TRUE(cont);
  ASSERT_EQ(cont->status, 100);
  svc.Signal(SIGTERM);
  ASSERT_TRUE(svc.WaitFor(log, "]:  Stopping Server\n"));
  // The request is answered in full, and the connection closed after it.
  ASSERT_TRUE(c.Send("abc"));
  auto r = c.Read();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_TRUE(Contains(r->body, "node_time_seconds"));
  EXPECT_EQ(r->Header("Connection"), "close");
  EXPECT_EQ(svc.Wait(), 0);
  EXPECT_TRUE(Contains(ReadFile(log), "]:  Server gracefully stopped\n"));
}

// Binding to port 0 lets the kernel pick a free loopback port, which getsockname then reads back;
// listen keeps it taken while the service starts.
TEST(Lifecycle, TakenPortEndsWithStatus1) {
  // Hold a loopback port so that the service cannot listen on it.
  const int holder = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(holder, 1), 0);
  getsockname(holder, reinterpret_cast<sockaddr*>(&a), &len);
  const int port = ntohs(a.sin_port);

  TempDir dir;
  const std::string log = dir / "telvorn.log";
  Service svc(dir, {"--config", dir.Write("c.yaml", ConfigText(port, log))});
  // Exit status 1, with the listen error as the last stderr line, and the log still shows the
  // normal stop sequence.
  EXPECT_EQ(svc.Wait(), 1);
  close(holder);

  const std::string want =
      "listen tcp 127.0.0.1:" + std::to_string(port) + ": address already in use";
  EXPECT_TRUE(svc.Stderr().ends_with(want + "\n")) << svc.Stderr();
  EXPECT_TRUE(InOrder(
      ReadFile(log), {"]:  ListenAndServe Error: " + want + "\n\n", "]:  Run error: " + want + "\n",
                      "]:  Stopping Server\n", "]:  Server gracefully stopped\n",
                      "]:  Exit exporter server completed\n"}));
}

// Nine short runs share one log path with a 1KB limit. Afterwards the logs directory must hold
// exactly five files: the live log and rotated files .1 to .4, with no .5.
TEST(Lifecycle, LogRotatesAt1KBAndKeepsFiveFiles) {
  TempDir dir;
  const std::string log = dir / "logs/telvorn.log";  // the directory is created
  const std::string config = dir.Write("c.yaml", ConfigText(0, log, "info", "1KB"));
  // Each run writes a few hundred bytes of records; nine runs rotate more
  // than four times.
  for (int run = 0; run < 9; ++run) {
    SCOPED_TRACE(run);
    const int port = FreePort();
    // Each run rewrites c.yaml with its own fresh port, and the path returned by the first write
    // is reused for every run.
    dir.Write("c.yaml", ConfigText(port, log, "info", "1KB"));
    Service svc(dir, {"--config", config});
    ASSERT_TRUE(svc.WaitReady(port)) << svc.Stderr();
    svc.Signal(SIGTERM);
    ASSERT_EQ(svc.Wait(), 0);
  }
  int files = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir / "logs")) {
    (void)e;
    ++files;
  }
  EXPECT_EQ(files, 5);
  EXPECT_TRUE(std::filesystem::exists(log));
  EXPECT_FALSE(std::filesystem::exists(log + ".5"));
  for (int n = 1; n <= 4; ++n) {
    SCOPED_TRACE(n);
    const std::string rotated = log + "." + std::to_string(n);
    ASSERT_TRUE(std::filesystem::exists(rotated));
    // Rotated once past 1000 bytes: over the size by less than one record.
    const auto size = std::filesystem::file_size(rotated);
    EXPECT_GT(size, 1000u);
    EXPECT_LT(size, 1200u);
  }
}

}  // namespace
}  // namespace telvorn::e2e
