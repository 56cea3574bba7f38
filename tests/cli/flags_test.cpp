/*
 * Table tests for the command-line parser as the service configures it: ServiceFlags declares the
 * config, exporter and server flags on one FlagSet and reads each value back after Parse. Separate
 * tests cover parsed values, error texts, the help outcome, the usage text, program names, and
 * ParseOrExit's exit codes in death tests.
 */
#include "cli/flags.h"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/flags.h"
#include "exporter/config.h"
#include "server/flags.h"

namespace telvorn::cli {
namespace {

using namespace std::chrono_literals;

// The service's seven flags, declared the way the process declares them.
struct ServiceFlags {
  FlagSet fs{"telvorn"};
  ServiceFlags() {
    config::DeclareFlags(fs);
    exporter::DeclareFlags(fs);
    server::DeclareFlags(fs);
  }
  // Values are read through each module's own accessors, not the FlagSet, so the tests check that
  // Parse stores into what the modules read.
  const std::string& scrape() { return *config::CommandLineFlags().ScrapeUri; }
  bool insecure() { return *config::CommandLineFlags().Insecure; }
  const std::string& file() { return exporter::ConfigFile(); }
  std::chrono::nanoseconds interval() { return *server::CommandLineRateLimitFlags().Interval; }
  int64_t size() { return *server::CommandLineRateLimitFlags().Size; }
  bool use() { return *server::CommandLineRateLimitFlags().Use; }
};

TEST(FlagSet, Defaults) {
  ServiceFlags f;
  ASSERT_EQ(f.fs.Parse(std::vector<std::string>{}).value(), ParseOutcome::kOk);
  EXPECT_EQ(f.scrape(), "");
  EXPECT_FALSE(f.insecure());
  EXPECT_EQ(f.file(), "/etc/quenda-exporter/telvorn.yaml");
  EXPECT_EQ(f.interval(), 1s);
  EXPECT_EQ(f.size(), 100);
  EXPECT_FALSE(f.use());
}

TEST(FlagSet, ParsesValues) {
  // Each field starts at the service default, so a case names only what its arguments change. The
  // cases show the rules: "-sc u f.yaml" hands the next words to the bundled letters in order, "-s
  // -" takes "-" as a value, the last of repeated or negated flags wins, integers accept 0x, 0o,
  // 0b and leading-0 prefixes, and "1.5h" is 90 minutes.
  struct Case {
    std::vector<std::string> args;
    std::string scrape = "";
    bool insecure = false;
    std::string file = "/etc/quenda-exporter/telvorn.yaml";
    std::chrono::nanoseconds interval = 1s;
    int64_t size = 100;
    bool use = false;
  } cases[] = {
      {.args = {"--scrape_uri=http://a/m"}, .scrape = "http://a/m"},
      {.args = {"--scrape_uri", "http://a/m"}, .scrape = "http://a/m"},
      {.args = {"-s", "http://a/m"}, .scrape = "http://a/m"},
      {.args = {"-s", "-"}, .scrape = "-"},
      {.args = {"--scrape_uri="}, .scrape = ""},
      {.args = {"-sc", "u", "f.yaml"}, .scrape = "u", .file = "f.yaml"},
      {.args = {"-c", "a", "--config=b"}, .file = "b"},
      {.args = {"--insecure"}, .insecure = true},
      {.args = {"--insecure", "--no-insecure"}, .insecure = false},
      {.args = {"--use_ratelimit", "--rate_limit_size", "7"}, .size = 7, .use = true},
      {.args = {"--rate_limit_size=0x1f"}, .size = 31},
      {.args = {"--rate_limit_size=0o17"}, .size = 15},
      {.args = {"--rate_limit_size=017"}, .size = 15},
      {.args = {"--rate_limit_size=0b101"}, .size = 5},
      {.args = {"--rate_limit_size=-3"}, .size = -3},
      {.args = {"--rate_limit_interval=1m30s"}, .interval = 90s},
      {.args = {"--rate_limit_interval", "500ms"}, .interval = 500ms},
      {.args = {"--rate_limit_interval=1.5h"}, .interval = 90min},
      {.args = {"--"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    ServiceFlags f;
    const auto r = f.fs.Parse(c.args);
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_EQ(*r, ParseOutcome::kOk);
    EXPECT_EQ(f.scrape(), c.scrape);
    EXPECT_EQ(f.insecure(), c.insecure);
    EXPECT_EQ(f.file(), c.file);
    EXPECT_EQ(f.interval(), c.interval);
    EXPECT_EQ(f.size(), c.size);
    EXPECT_EQ(f.use(), c.use);
  }
}

TEST(FlagSet, Errors) {
  // Negation exists only for boolean flags ("--no-config" is unknown), a word starting with "--"
  // is not taken as a value, boolean flags take no "=value", and leftover words are listed
  // together. "08" fails because a leading 0 means octal, and 9223372036854775808 is INT64_MAX +
  // 1.
  struct Case {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{"--bogus"}, "unknown long flag '--bogus'"},
      {{"--bogus=1"}, "unknown long flag '--bogus'"},
      {{"--no-config"}, "unknown long flag '--no-config'"},
      {{"-x"}, "unknown short flag '-x'"},
      {{"-s", "v", "-i"}, "unknown short flag '-i'"},
      // A value joined to a short letter is read as more letters.
      {{"-sfoo", "v"}, "unknown short flag '-f'"},
      {{"--config"}, "expected argument for flag '--config'"},
      {{"--config", "--insecure"}, "expected argument for flag '--config'"},
      {{"-c"}, "expected argument for flag '-c'"},
      {{"--insecure=true"}, "unexpected argument 'true'"},
      {{"--no-insecure=false"}, "unexpected argument 'false'"},
      {{"--insecure", "yes"}, "unexpected argument 'yes'"},
      {{"stray"}, "unexpected argument 'stray'"},
      {{"a", "b"}, "unexpected arguments 'a b'"},
      {{"--", "--insecure"}, "unexpected argument '--insecure'"},
      {{"--", "a", "b"}, "unexpected arguments 'a b'"},
      {{"--rate_limit_size=abc"}, "parsing \"abc\": invalid syntax"},
      {{"--rate_limit_size=12x"}, "parsing \"12x\": invalid syntax"},
      {{"--rate_limit_size="}, "parsing \"\": invalid syntax"},
      {{"--rate_limit_size=08"}, "parsing \"08\": invalid syntax"},
      {{"--rate_limit_size=9223372036854775808"}, "parsing \"9223372036854775808\": value out of range"},
      {{"--rate_limit_interval=5"}, "missing unit in duration \"5\""},
      {{"--rate_limit_interval=5d"}, "unknown unit \"d\" in duration \"5d\""},
      {{"--rate_limit_interval=abc"}, "invalid duration \"abc\""},
      // An error wins over a help request anywhere on the line.
      {{"--help", "--bogus"}, "unknown long flag '--bogus'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    ServiceFlags f;
    const auto r = f.fs.Parse(c.args);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), c.error);
  }
}

TEST(FlagSet, Help) {
  ServiceFlags f;
  // A --help after other flags still asks for help; a later --no-help turns the request off, so
  // the second parse ends kOk.
  EXPECT_EQ(f.fs.Parse(std::vector<std::string>{"--insecure", "--help"}).value(), ParseOutcome::kHelp);
  ServiceFlags g;
  EXPECT_EQ(g.fs.Parse(std::vector<std::string>{"--help", "--no-help"}).value(), ParseOutcome::kOk);
}

TEST(FlagSet, UsageLayout) {
  ServiceFlags f;
  // Flag texts are padded to one column set by the widest; the string default is quoted, the
  // empty-default scrape_uri shows its SCRAPE_URI placeholder, and boolean flags show no value.
  EXPECT_EQ(f.fs.Usage(),
            "usage: telvorn [<flags>]\n"
            "\n"
            "Flags:\n"
            "      --help                                        Show help.\n"
            "  -s, --scrape_uri=SCRAPE_URI                       Scrape URI\n"
            "      --insecure                                    Ignore server certificate if using https, Default: false.\n"
            "  -c, --config=\"/etc/quenda-exporter/telvorn.yaml\"  Configuration file\n"
            "      --rate_limit_interval=1s                      rate limit interval\n"
            "      --rate_limit_size=100                         rate limit size\n"
            "      --use_ratelimit                               use rate limit\n");
}

TEST(FlagSet, ProgramName) {
  // Only the last path component is kept, with or without a directory.
  EXPECT_EQ(ProgramName("/usr/local/bin/telvorn"), "telvorn");
  EXPECT_EQ(ProgramName("./build/src/telvorn"), "telvorn");
  EXPECT_EQ(ProgramName("telvorn"), "telvorn");
}

// Builds a null-terminated argv whose pointers point into `args`, so `args` must outlive the
// result; it takes a non-const reference because argv entries are char*.
std::vector<char*> Argv(std::vector<std::string>& args) {
  std::vector<char*> v;
  for (auto& a : args) v.push_back(a.data());
  v.push_back(nullptr);
  return v;
}

TEST(ParseOrExitDeathTest, ErrorAndHelpEndTheProcess) {
  // The threadsafe style re-runs the test binary for each death test instead of forking the
  // current process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // argv[0] carries a directory, so the expected "telvorn:" prefix also checks that ParseOrExit
  // uses the program name.
  std::vector<std::string> bad{"/opt/x/telvorn", "--rate_limit_size=ten"};
  // The anchored pattern requires standard error to hold just this one line, ending in ", try
  // --help", with exit status 1.
  EXPECT_EXIT(
      {
        ServiceFlags f;
        auto argv = Argv(bad);
        ParseOrExit(f.fs, 2, argv.data());
      },
      ::testing::ExitedWithCode(1),
      "^telvorn: error: parsing \"ten\": invalid syntax, try --help\n$");
  std::vector<std::string> help{"telvorn", "--help"};
  // A help request exits with status 0 after writing the usage text, whose opening lines the
  // pattern matches.
  EXPECT_EXIT(
      {
        ServiceFlags f;
        auto argv = Argv(help);
        ParseOrExit(f.fs, 2, argv.data());
      },
      ::testing::ExitedWithCode(0), "^usage: telvorn \\[<flags>\\]\n\nFlags:\n");
}

}  // namespace
}  // namespace telvorn::cli
