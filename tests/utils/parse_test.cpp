#include "utils/parse.h"

#include <cstdint>
#include <optional>

#include <gtest/gtest.h>

#include "utils/quote.h"

namespace telvorn {
namespace {

TEST(Parse, IntegersTakeTheWholeTextAndCheckOverflow) {
  struct Case {
    const char* in;
    std::optional<uint64_t> want;
  } cases[] = {
      {"0", 0},
      {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", std::nullopt},  // one past the maximum
      {"", std::nullopt},
      {"12 ", std::nullopt},
      {"-1", std::nullopt},
      {"+1", std::nullopt},
      {"0x10", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(ParseUint64(c.in), c.want);
  }
}

TEST(Parse, PrefixedIntegersPickTheirBase) {
  struct Case {
    const char* in;
    std::optional<int64_t> want;
  } cases[] = {
      {"0x1F", 31},  {"0X1f", 31},  {"0b101", 5},    {"0o17", 15}, {"017", 15},
      {"0", 0},      {"-0x10", -16}, {"+42", 42},    {"9", 9},
      {"0x", std::nullopt},          {"08", std::nullopt},         {"0x-1", std::nullopt},
      {"-9223372036854775808", INT64_MIN},           {"9223372036854775808", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(ParseInt64Prefixed(c.in), c.want);
  }
  EXPECT_EQ(ParseUint64Prefixed("0xffffffffffffffff"), UINT64_MAX);
  EXPECT_EQ(ParseUint64Prefixed("-1"), std::nullopt);
}

TEST(Parse, DoublesAreLocaleFree) {
  EXPECT_EQ(ParseDouble("1.5"), 1.5);
  EXPECT_EQ(ParseDouble("+2e3"), 2000.0);
  EXPECT_EQ(ParseDouble("-0.25"), -0.25);
  EXPECT_EQ(ParseDouble("1,5"), std::nullopt);
  EXPECT_EQ(ParseDouble("++1"), std::nullopt);
  EXPECT_EQ(ParseDouble(""), std::nullopt);
}

TEST(Parse, FieldsSplitAtRunsOfWhiteSpace) {
  const auto f = Fields("  tsc\thpet  \n acpi_pm ");
  ASSERT_EQ(f.size(), 3u);
  EXPECT_EQ(f[0], "tsc");
  EXPECT_EQ(f[1], "hpet");
  EXPECT_EQ(f[2], "acpi_pm");
  EXPECT_TRUE(Fields(" \t\n").empty());
  EXPECT_EQ(TrimSpace(" \tx y\n"), "x y");
}

TEST(Parse, ForEachLineKeepsAFinalLineWithoutNewline) {
  std::vector<std::string_view> lines;
  ForEachLine("a\n\nb", [&](std::string_view l) { lines.push_back(l); });
  EXPECT_EQ(lines, (std::vector<std::string_view>{"a", "", "b"}));
  lines.clear();
  ForEachLine("", [&](std::string_view l) { lines.push_back(l); });
  EXPECT_TRUE(lines.empty());
}

TEST(Quote, EscapesLikeAQuotedVerb) {
  EXPECT_EQ(Quote("a\"b\\c\n"), R"("a\"b\\c\n")");
  EXPECT_EQ(Quote("\x01\x7f"), R"("\x01\x7f")");
  EXPECT_EQ(Quote("gr\xc3\xbc\xc3\x9f"), "\"gr\xc3\xbc\xc3\x9f\"");  // valid UTF-8 kept
  EXPECT_EQ(Quote("\xff"), R"("\xff")");
}

TEST(Quote, Utf8Validation) {
  EXPECT_TRUE(ValidUtf8("plain"));
  EXPECT_TRUE(ValidUtf8("\xe2\x82\xac"));
  EXPECT_FALSE(ValidUtf8("\xe2\x82"));      // cut short
  EXPECT_FALSE(ValidUtf8("\xc0\xaf"));      // overlong
  EXPECT_FALSE(ValidUtf8("\xed\xa0\x80"));  // surrogate
  EXPECT_FALSE(ValidUtf8("\xf4\x90\x80\x80"));  // above U+10FFFF
}

}  // namespace
}  // namespace telvorn
