#include "utils/validate_uri.h"

#include <gtest/gtest.h>

namespace telvorn {
namespace {

TEST(ValidateURI, Table) {
  struct Case {
    const char* uri;
    const char* error;  // nullptr: accepted
  } cases[] = {
      {"http://127.0.0.1:8080/status", nullptr},
      {"https://host/metrics?x=1", nullptr},
      {"HTTPS://Host", nullptr},
      {"http://user:pw@[::1]:80/a%20b", nullptr},
      {"ftp://host/file", "unsupported scheme: ftp"},
      {"mailto:someone", "unsupported scheme: mailto"},
      {"/only/a/path", "unsupported scheme: "},
      {"", "invalid URI format: empty url"},
      {"host:80/x", "unsupported scheme: host"},
      {"not a uri", "invalid URI format: invalid URI for request"},
      {"relative/path", "invalid URI format: invalid URI for request"},
      {":80", "invalid URI format: missing protocol scheme"},
      {"http://a\n", "invalid URI format: invalid control character in URL"},
      {"http://host:port/", "invalid URI format: invalid port or host"},
      {"http://[::1/", "invalid URI format: invalid port or host"},
      {"http://host/%zz", "invalid URI format: invalid URL escape"},
      {"http://host/%4", "invalid URI format: invalid URL escape"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.uri);
    const Status s = ValidateURI(c.uri);
    if (c.error == nullptr) {
      EXPECT_TRUE(s.has_value()) << s.error().message();
    } else {
      ASSERT_FALSE(s.has_value());
      EXPECT_EQ(s.error().message(), c.error);
    }
  }
}

TEST(ValidateURI, FormatErrorKeepsItsCauseAndNoCredentials) {
  const Status s = ValidateURI("http://user:secret@host:bad/");
  ASSERT_FALSE(s.has_value());
  ASSERT_NE(s.error().cause(), nullptr);
  EXPECT_EQ(s.error().cause()->message(), "invalid port or host");
  EXPECT_EQ(s.error().message().find("secret"), std::string::npos);
}

}  // namespace
}  // namespace telvorn
