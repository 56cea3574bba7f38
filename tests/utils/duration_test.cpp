#include "utils/duration.h"

#include <gtest/gtest.h>

namespace telvorn {
namespace {

using namespace std::chrono_literals;

TEST(ParseDuration, Table) {
  struct Case {
    const char* text;
    std::optional<std::chrono::nanoseconds> want;  // nullopt: an error
  } cases[] = {
      {"0", 0ns},
      {"1s", 1s},
      {"500ms", 500ms},
      {"1m30s", 90s},
      {"168h", 168h},
      {"1.5h", 90min},
      {".5s", 500ms},
      {"1.s", 1s},
      {"-2us", -2us},
      {"+3ns", 3ns},
      {"1\u00b5s", 1us},
      {"2562047h47m16.854775807s", std::chrono::nanoseconds(INT64_MAX)},
      {"2562047h47m16.854775808s", std::nullopt},  // one past the maximum
      {"-2562047h47m16.854775808s", std::chrono::nanoseconds(INT64_MIN)},
      {"", std::nullopt},
      {"-", std::nullopt},
      {"5", std::nullopt},
      {"s", std::nullopt},
      {".s", std::nullopt},
      {"1d", std::nullopt},
      {"1s2", std::nullopt},
      {"1 s", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto got = ParseDuration(c.text);
    ASSERT_EQ(got.has_value(), c.want.has_value()) << (got ? "" : got.error().message());
    if (c.want) {
      EXPECT_EQ(*got, *c.want);
    }
  }
}

TEST(ParseDuration, ErrorTexts) {
  EXPECT_EQ(ParseDuration("x").error().message(), "invalid duration \"x\"");
  EXPECT_EQ(ParseDuration("10").error().message(), "missing unit in duration \"10\"");
  EXPECT_EQ(ParseDuration("3w").error().message(), "unknown unit \"w\" in duration \"3w\"");
}

}  // namespace
}  // namespace telvorn
