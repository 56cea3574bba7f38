/*
 * End-to-end runs of the service binary in a temporary directory, checking exit status, standard
 * streams and the log file. They cover help and flag errors, which end before configuration is
 * read, and configurations that fail set-up or fall back to a default log level.
 */
#include <gtest/gtest.h>

#include "e2e/harness.h"

namespace telvorn::e2e {
namespace {

// The entry's first record, before the command line is read.
const std::string kVersionLine = "level=info msg=\"telvorn version: 1.0.0\\n\"\n";

TEST(CommandLine, HelpGoesToStandardErrorWithStatus0) {
  TempDir dir;
  Service svc(dir, {"--help"});
  ASSERT_TRUE(svc.started());
  // Help is not an error: status 0, with the usage text on standard error right after the version
  // line and nothing on standard output.
  EXPECT_EQ(svc.Wait(), 0);
  const std::string err = svc.Stderr();
  // Only the collectors' start-up warnings may come before the version line.
  EXPECT_TRUE(Contains(err, kVersionLine + "usage: telvorn [<flags>]\n\nFlags:\n")) << err;
  for (const char* flag :
       {"--help", "-s, --scrape_uri=SCRAPE_URI", "--insecure",
        "-c, --config=\"/etc/quenda-exporter/telvorn.yaml\"", "--rate_limit_interval=1s",
        "--rate_limit_size=100", "--use_ratelimit"}) {
    EXPECT_TRUE(Contains(err, flag)) << flag;
  }
  EXPECT_EQ(svc.Stdout(), "");
}

TEST(CommandLine, ErrorsEndWithStatus1BeforeAnythingElse) {
  const struct {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"--nope"}, "telvorn: error: unknown long flag '--nope', try --help\n"},
      {{"-x"}, "telvorn: error: unknown short flag '-x', try --help\n"},
      {{"--insecure=yes"}, "telvorn: error: unexpected argument 'yes', try --help\n"},
      {{"--rate_limit_size=abc"}, "telvorn: error: parsing \"abc\": invalid syntax, try --help\n"},
      {{"--config"}, "telvorn: error: expected argument for flag '--config', try --help\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    TempDir dir;
    Service svc(dir, c.args);
    ASSERT_TRUE(svc.started());
    // Every flag error exits 1 with one "<name>: error: <text>, try --help" line.
    EXPECT_EQ(svc.Wait(), 1);
    // Only the message: no configuration was read, nothing else was logged.
    EXPECT_TRUE(svc.Stderr().ends_with(kVersionLine + c.message)) << svc.Stderr();
    EXPECT_EQ(svc.Stdout(), "");
  }
}

TEST(Configuration, EmptyLogRecordFailsSetUpWithStatus1) {
  TempDir dir;
  const int port = FreePort();
  // A "log:" key with no value makes the log size unparsable.
  const std::string config =
      dir.Write("c.yaml", "address: 127.0.0.1\nport: " + std::to_string(port) + "\nlog:\n");
  Service svc(dir, {"--config", config});
  ASSERT_TRUE(svc.started());
  EXPECT_EQ(svc.Wait(), 1);
  const std::string err = svc.Stderr();
  EXPECT_TRUE(Contains(err, "level=info msg=\"Loaded config file from: " + config + "\"")) << err;
  EXPECT_TRUE(Contains(err, "level=error msg=\"Parsing log size failed: ")) << err;
  EXPECT_EQ(CountOf(err, "level=error msg=\"SetUp error: "), 2) << err;
  // The bare error text closes standard error; no listener was opened.
  const std::string last = err.substr(err.rfind('\n', err.size() - 2) + 1);
  EXPECT_FALSE(last.starts_with("level=")) << last;
  EXPECT_EQ(svc.Stdout(), "");
}

TEST(Configuration, UnusableMetricsPathFailsSetUp) {
  // Five metricsPath values, from an empty YAML string to "/", each fail set-up with status 1 and
  // leave the same error on standard error and in the log file.
  for (const char* path : {"\"\"", "stats", "/healthz", "/favicon.ico", "/"}) {
    SCOPED_TRACE(path);
    TempDir dir;
    const std::string log = dir / "telvorn.log";
    const std::string config =
        dir.Write("c.yaml", ConfigText(FreePort(), log) + "metricsPath: " + path + "\n");
    Service svc(dir, {"--config", config});
    ASSERT_TRUE(svc.started());
    EXPECT_EQ(svc.Wait(), 1);
    EXPECT_TRUE(Contains(svc.Stderr(), "invalid metricsPath")) << svc.Stderr();
    const std::string text = ReadFile(log);
    EXPECT_TRUE(Contains(text, "Failed to route the metrics path: invalid metricsPath")) << text;
    EXPECT_EQ(CountOf(text, "SetUp error: invalid metricsPath"), 2) << text;
  }
}

TEST(Configuration, UnknownLevelGivesWarningAndTwoRecords) {
  TempDir dir;
  const int port = FreePort();
  const std::string log = dir / "telvorn.log";
  Service svc(dir, {"--config", dir.Write("c.yaml", ConfigText(port, log, "Error"))});
  // The service must be listening before SIGTERM, so the signal ends a running server with status
  // 0.
  ASSERT_TRUE(svc.WaitReady(port));
  svc.Signal(SIGTERM);
  EXPECT_EQ(svc.Wait(), 0);
  const std::string text = ReadFile(log);
  // The configured "Error" appears lower-cased in the warning, and the fallback level warn lets
  // both warnings through while no info record is written.
  EXPECT_TRUE(Contains(text, "]:  unknown log level: error, use default level: warn\n")) << text;
  EXPECT_TRUE(Contains(text, "]:  support level is [debug,info,warn]\n")) << text;
  EXPECT_EQ(CountOf(text, "[WARNING] "), 2) << text;
  EXPECT_FALSE(Contains(text, "[INFO] ")) << text;
}

}  // namespace
}  // namespace telvorn::e2e
