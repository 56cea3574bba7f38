/*
 * Tests for DecodeSettings and Unpack, which fill the scrape_uri and insecure fields of
 * config::Settings from YAML. DecodeSettings is table-tested against a record preset to "before"
 * and true, so untouched fields stay visible. The Unpack tests capture the log to see which file
 * failures are logged and which are only returned.
 */
#include "exporter/unpack.h"

#include <filesystem>
#include <fstream>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/capture_log.h"
#include "support/temp_dir.h"

namespace telvorn::exporter {
namespace {

// An empty or comment-only file fails with "EOF", while an explicit null document succeeds without
// changes. Every failure leaves the record as it was.
TEST(DecodeSettings, Table) {
  struct Case {
    const char* name;
    const char* yaml;
    const char* error;  // nullptr: success
    std::string uri;
    bool insecure;
  } cases[] = {
      {"both keys, others ignored", "port: 1\nscrape_uri: http://h/s\ninsecure: true\n", nullptr,
       "http://h/s", true},
      {"absent keys keep values", "port: 1\n", nullptr, "before", true},
      {"empty values reset", "scrape_uri:\ninsecure:\n", nullptr, "", false},
      {"null document", "---\n", nullptr, "before", true},
      {"empty file", "", "EOF", "before", true},
      {"only comments", "# c\n", "EOF", "before", true},
      {"quoted switch", "scrape_uri: x\ninsecure: \"false\"\n",
       "yaml: line 2: cannot decode \"false\" into a switch (insecure)", "before", true},
      {"syntax error", "scrape_uri: [\n", "yaml: line 2: end of sequence flow not found", "before",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    config::Settings s{"before", true};
    const Status st = DecodeSettings(c.yaml, s);
    if (c.error == nullptr) {
      EXPECT_TRUE(st.has_value()) << st.error().message();
    } else {
      ASSERT_FALSE(st.has_value());
      EXPECT_EQ(st.error().message(), c.error);
    }
    EXPECT_EQ(s.ScrapeUri, c.uri);
    EXPECT_EQ(s.Insecure, c.insecure);
  }
}

// A missing file logs an error record but returns success and leaves the settings unchanged.
TEST(Unpack, MissingFileIsLoggedAndNotAnError) {
  testing::CaptureLog cap;
  testing::TempDir dir;
  config::Settings s{"kept", false};
  EXPECT_TRUE(Unpack(s, dir / "none.yaml").has_value());
  EXPECT_EQ(s.ScrapeUri, "kept");
  EXPECT_EQ(cap.all(), "level=error msg=\"" + (dir / "none.yaml") + " file not found\"\n");
}

TEST(Unpack, ReadsTheFileAndReturnsDecodeErrors) {
  testing::CaptureLog cap;
  testing::TempDir dir;
  std::ofstream(dir / "ok.yaml") << "scrape_uri: https://x/\n";
  std::ofstream(dir / "empty.yaml") << "";
  config::Settings s;
  ASSERT_TRUE(Unpack(s, dir / "ok.yaml").has_value());
  EXPECT_EQ(s.ScrapeUri, "https://x/");
  const Status e = Unpack(s, dir / "empty.yaml");
  ASSERT_FALSE(e.has_value());
  EXPECT_EQ(e.error().message(), "EOF");
  EXPECT_EQ(s.ScrapeUri, "https://x/");
  // A directory opens but cannot be read.
  const Status d = Unpack(s, dir.path());
  ASSERT_FALSE(d.has_value());
  EXPECT_EQ(d.error().message(), "read " + dir.path() + ": is a directory");
  // Read and decode failures are returned without anything being logged.
  EXPECT_EQ(cap.all(), "");
}

TEST(Unpack, OpenFailureIsLoggedAndReturned) {
  testing::CaptureLog cap;
  testing::TempDir dir;
  // A socket has a status but cannot be opened as a file.
  const std::string path = dir / "sock";
  // Binding a Unix socket creates a filesystem entry that stat sees but open refuses with ENXIO,
  // reported as "no such device or address".
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // Copying at most one byte less than sun_path keeps the trailing zero that value-initialising
  // addr already put there.
  path.copy(addr.sun_path, sizeof addr.sun_path - 1);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  config::Settings s{"kept", true};
  const Status st = Unpack(s, path);
  ::close(fd);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().message(), "open " + path + ": no such device or address");
  EXPECT_EQ(cap.all(), "level=error msg=\"Failed to open config file: open " + path +
                           ": no such device or address\"\n");
  EXPECT_EQ(s.ScrapeUri, "kept");
}

}  // namespace
}  // namespace telvorn::exporter
