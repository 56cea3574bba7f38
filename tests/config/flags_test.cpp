/*
 * Checks how the command-line scrape URI and insecure values are validated and merged into file
 * settings, comparing each call's captured log records.
 */
#include "config/flags.h"

#include <gtest/gtest.h>

#include "support/capture_log.h"

namespace telvorn::config {
namespace {

TEST(CheckFlags, ScrapeURIAndInsecure) {
  struct Case {
    const char* name;
    std::string uri;
    bool insecure;
    std::string want_uri;
    std::string log;
  } cases[] = {
      {"nothing given", "", false, "", ""},
      {"valid uri kept", "https://host/status", false, "https://host/status", ""},
      {"ftp rejected", "ftp://host/x", false, "",
       "level=warning msg=\"Invalid scrape uri: unsupported scheme: ftp\"\n"
       "level=warning msg=\"Use default scrape uri: \"\n"},
      {"unparsable rejected", "no uri", false, "",
       "level=warning msg=\"Invalid scrape uri: invalid URI format: invalid URI for request\"\n"
       "level=warning msg=\"Use default scrape uri: \"\n"},
      {"insecure warned", "", true, "",
       "level=warning msg=\"Insecure mode enabled, this is not recommended for production use.\"\n"},
  };
  // An invalid URI is cleared to empty with two warnings, the second naming the now empty default;
  // a valid one is kept silently.
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::CaptureLog cap;
    // Flags holds pointers, so CheckFlags edits c.uri in place.
    CheckFlags(Flags{&c.uri, &c.insecure});
    EXPECT_EQ(c.uri, c.want_uri);
    EXPECT_EQ(cap.all(), c.log);
  }
}

TEST(OverrideScrapeURI, OnlyANonEmptyFlagOverrides) {
  testing::CaptureLog cap;
  std::string uri;
  bool insecure = false;
  Settings s{"http://from-file/", true};
  // An empty flag leaves the file's URI and logs nothing.
  OverrideScrapeURI(s, Flags{&uri, &insecure});
  EXPECT_EQ(s.ScrapeUri, "http://from-file/");
  EXPECT_EQ(cap.all(), "");
  uri = "http://from-flag/";
  OverrideScrapeURI(s, Flags{&uri, &insecure});
  EXPECT_EQ(s.ScrapeUri, "http://from-flag/");
  // Insecure stays true from the file although the flag is false; only the URI is taken from the
  // flag.
  EXPECT_TRUE(s.Insecure);
  EXPECT_EQ(cap.all(),
            "level=info msg=\"Using command-line parameters to override configuration parameters\"\n");
}

}  // namespace
}  // namespace telvorn::config
