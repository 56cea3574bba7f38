/*
 * Tests the text exposition writer. Formatted runs AppendValue into a fresh string, and the cases
 * pin the number forms, which are shortest round-trip digits with an exponent switch, spelled NaN,
 * +Inf and -Inf for the special values. The last test checks the escaping done by WriteText.
 */
#include "expo/text_format.h"

#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "expo/sample.h"

namespace telvorn::expo {
namespace {

std::string Formatted(double v) {
  std::string s;
  AppendValue(s, v);
  return s;
}

// Exponent form starts below 0.0001 and at 1e+06 (0.0001 and 999999 stay plain), and the exponent
// always has at least two digits.
TEST(TextFormat, ValuesInTheShortestRoundTripForm) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double v;
    const char* want;
  } cases[] = {
      {0, "0"},
      {1, "1"},
      {-1, "-1"},
      {0.0015, "0.0015"},
      {0.0001, "0.0001"},
      {1e-05, "1e-05"},
      {123456, "123456"},
      {999999, "999999"},
      {1e6, "1e+06"},
      {1048576, "1.048576e+06"},
      {9007199254740993.0, "9.007199254740992e+15"},  // 2^53+1 is not a double
      {-2.5e-7, "-2.5e-07"},
      {1.5, "1.5"},
      {0.1, "0.1"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {std::nan(""), "NaN"},
      {inf, "+Inf"},
      {-inf, "-Inf"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(Formatted(c.v), c.want);
  }
}

// The exponent must come from this value's digits alone, not from what a
// longer value left in the scratch buffer before it.
TEST(TextFormat, ValueAfterALongerOne) {
  struct Case {
    double first, v;
    const char* want;
  } cases[] = {
      {1.7976931348623157e308, 9, "9"},
      {1.7976931348623157e308, 96, "96"},
      {9007199254740993.0, 2840, "2840"},
      {1048576, 0, "0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    (void)Formatted(c.first);
    EXPECT_EQ(Formatted(c.v), c.want);
  }
}

TEST(TextFormat, EscapesHelpAndLabelValues) {
  // Label names are written in name order (a before b). Label values escape backslash, newline and
  // double quote, while help escapes only backslash and newline.
  Desc d("node_test_info", "a \\ back\nslash \"quoted\"", {"b", "a"});
  auto s = NewConstMetric(d, ValueType::kGauge, 1, {"x\"y", "p\\q\nr"});
  ASSERT_TRUE(s);
  std::vector<Family> fams{{&d, ValueType::kGauge, {*s}}};
  std::string out;
  WriteText(out, fams);
  EXPECT_EQ(out,
            "# HELP node_test_info a \\\\ back\\nslash \"quoted\"\n"
            "# TYPE node_test_info gauge\n"
            "node_test_info{a=\"p\\\\q\\nr\",b=\"x\\\"y\"} 1\n");
}

}  // namespace
}  // namespace telvorn::expo
