/*
 * Tests for DefaultConfig and DecodeConfig. SameConfig compares two Config records field by field
 * and is used to check that a decode left a record equal to a default-constructed Config. The
 * cases cover keys applied over prior values, ignored unknown keys, resets by empty or null
 * values, max_age duration parsing, and failures that report the YAML line and change nothing.
 */
#include "exporter/config.h"

#include <gtest/gtest.h>

namespace telvorn::exporter {
namespace {

using namespace std::chrono_literals;

// Compares all twelve fields, including the four nested Logging fields.
bool SameConfig(const Config& a, const Config& b) {
  return a.Logging.Level == b.Logging.Level && a.Logging.LogPath == b.Logging.LogPath &&
         a.Logging.MaxSize == b.Logging.MaxSize && a.Logging.MaxAge == b.Logging.MaxAge &&
         a.Address == b.Address && a.Port == b.Port && a.MetricsPath == b.MetricsPath &&
         a.TelemetryAddress == b.TelemetryAddress && a.TelemetryPort == b.TelemetryPort &&
         a.TelemetryPath == b.TelemetryPath && a.LogLevel == b.LogLevel && a.LogPath == b.LogPath;
}

TEST(Config, Defaults) {
  const Config c = DefaultConfig();
  EXPECT_EQ(c.Address, "0.0.0.0");
  EXPECT_EQ(c.Port, 9125);
  EXPECT_EQ(c.MetricsPath, "/metrics");
  EXPECT_EQ(c.Logging.Level, "debug");
  EXPECT_EQ(c.Logging.LogPath, "/var/log/quenda-exporter/telvorn.log");
  EXPECT_EQ(c.Logging.MaxSize, "10MB");
  EXPECT_EQ(c.Logging.MaxAge, 168h);
  EXPECT_EQ(c.TelemetryPort, 0);
  // The concatenation is empty only if all four text fields are empty.
  EXPECT_EQ(c.TelemetryAddress + c.TelemetryPath + c.LogLevel + c.LogPath, "");
}

TEST(DecodeConfig, AppliesKnownKeysOverDefaults) {
  Config c;
  // scrape_uri, insecure and unknown are not decoded into Config and are skipped, nested values
  // included. Extra keys under log are skipped too, and telemetryPort accepts hex, so 0x10 becomes
  // 16.
  ASSERT_TRUE(DecodeConfig(R"(
address: 127.0.0.1
port: 9200
metricsPath: /m
telemetryAddress: 1.2.3.4
telemetryPort: 0x10
telemetryPath: /t
logLevel: info
logPath: /p
scrape_uri: http://ignored
insecure: true
unknown: {nested: [1, 2]}
log:
  level: warn
  max_age: 3600
  extra: 1
)", c).has_value());
  EXPECT_EQ(c.Address, "127.0.0.1");
  EXPECT_EQ(c.Port, 9200);
  EXPECT_EQ(c.MetricsPath, "/m");
  EXPECT_EQ(c.TelemetryAddress, "1.2.3.4");
  EXPECT_EQ(c.TelemetryPort, 16);
  EXPECT_EQ(c.TelemetryPath, "/t");
  EXPECT_EQ(c.LogLevel, "info");
  EXPECT_EQ(c.LogPath, "/p");
  EXPECT_EQ(c.Logging.Level, "warn");
  EXPECT_EQ(c.Logging.MaxAge, 3600ns);  // a plain integer counts nanoseconds
  // Absent keys of the logging record keep their defaults.
  EXPECT_EQ(c.Logging.LogPath, "/var/log/quenda-exporter/telvorn.log");
  EXPECT_EQ(c.Logging.MaxSize, "10MB");
}

// An empty, comment-only or null document changes nothing. An empty log mapping clears all four
// logging fields but leaves other keys alone. Scalars such as 1234 decode as text into text
// fields, and only the first of several documents is read.
TEST(DecodeConfig, ValuesAndResets) {
  struct Case {
    const char* name;
    const char* yaml;
    void (*check)(const Config&);
  } cases[] = {
      {"empty file", "", [](const Config& c) { EXPECT_TRUE(SameConfig(c, Config{})); }},
      {"only comments", "# nothing\n\n", [](const Config& c) { EXPECT_TRUE(SameConfig(c, Config{})); }},
      {"null document", "---\n~\n", [](const Config& c) { EXPECT_TRUE(SameConfig(c, Config{})); }},
      {"duration text", "log:\n  max_age: 1h30m\n",
       [](const Config& c) { EXPECT_EQ(c.Logging.MaxAge, 90min); }},
      {"quoted duration text", "log:\n  max_age: \"2h\"\n",
       [](const Config& c) { EXPECT_EQ(c.Logging.MaxAge, 2h); }},
      {"empty log resets all four", "log:\n",
       [](const Config& c) {
         EXPECT_EQ(c.Logging.Level, "");
         EXPECT_EQ(c.Logging.LogPath, "");
         EXPECT_EQ(c.Logging.MaxSize, "");
         EXPECT_EQ(c.Logging.MaxAge, 0ns);
         EXPECT_EQ(c.Port, 9125);
       }},
      {"empty values reset fields", "address:\nport: ~\nmetricsPath: \"\"\n",
       [](const Config& c) {
         EXPECT_EQ(c.Address, "");
         EXPECT_EQ(c.Port, 0);
         EXPECT_EQ(c.MetricsPath, "");
       }},
      {"any scalar is text", "address: 1234\nlog:\n  max_size: 1024\n",
       [](const Config& c) {
         EXPECT_EQ(c.Address, "1234");
         EXPECT_EQ(c.Logging.MaxSize, "1024");
       }},
      {"first document only", "port: 1\n---\nport: 2\n",
       [](const Config& c) { EXPECT_EQ(c.Port, 1); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Config cfg;
    // Every case must succeed; on failure the decoder's message is printed.
    const Status s = DecodeConfig(c.yaml, cfg);
    ASSERT_TRUE(s.has_value()) << s.error().message();
    c.check(cfg);
  }
}

// Every failure leaves the whole record as it was, even keys decoded
// before the bad one.
TEST(DecodeConfig, FailuresApplyNothing) {
  // A quoted "9200" fails for the integer port, while a quoted "2h" decodes as a duration. A
  // quoted "3600" fails because a text duration needs a unit. Each message names the YAML line and
  // the key.
  struct Case {
    const char* name;
    const char* yaml;
    const char* error;
  } cases[] = {
      {"quoted port", "address: 10.0.0.1\nport: \"9200\"\n",
       "yaml: line 2: cannot decode \"9200\" into an integer (port)"},
      {"port not a number", "address: 10.0.0.1\nport: high\n",
       "yaml: line 2: cannot decode \"high\" into an integer (port)"},
      {"fractional port", "port: 9125.5\n", "yaml: line 1: cannot decode \"9125.5\" into an integer (port)"},
      {"quoted integer max_age", "address: a\nlog:\n  max_age: \"3600\"\n",
       "yaml: line 3: missing unit in duration \"3600\" (max_age)"},
      {"bad duration", "log:\n  max_age: soon\n", "yaml: line 2: invalid duration \"soon\" (max_age)"},
      {"sequence as text", "address: [a, b]\n", "yaml: line 1: cannot decode a sequence into text (address)"},
      {"log is a scalar", "log: verbose\n", "yaml: line 1: cannot decode a scalar into the log settings"},
      {"root is a scalar", "just text\n", "yaml: line 1: cannot decode a scalar into the configuration"},
      {"duplicate key", "address: a\naddress: b\n", "yaml: line 2: mapping key \"address\" already defined"},
      {"syntax error", "address: a\nport: [1\n", "yaml: line 3: end of sequence flow not found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Config cfg;
    const Status s = DecodeConfig(c.yaml, cfg);
    ASSERT_FALSE(s.has_value());
    EXPECT_EQ(s.error().message(), c.error);
    EXPECT_TRUE(SameConfig(cfg, Config{}));
  }
}

}  // namespace
}  // namespace telvorn::exporter
