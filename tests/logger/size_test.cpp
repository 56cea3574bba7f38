/*
 * Table test for ParseSize, which turns size text into a byte count or an error. Plain unit
 * letters are decimal (k is 1000), while an added i makes them binary (ki is 1024). A trailing b,
 * letter case and a space before the unit are all accepted, as are commas and fractions in the
 * number. Bad numbers, unknown unit names and results of 2^64 or more each give their own error
 * message.
 */
#include "logger/size.h"

#include <gtest/gtest.h>

namespace telvorn::logger {
namespace {

TEST(ParseSize, Table) {
  // "0.3b" gives 0, so fractions of a byte are cut off. 15EiB still fits in 64 bits while 16EiB is
  // 2^64 and overflows. A leading space or minus sign leaves the number empty, so the error quotes
  // "".
  struct Case {
    const char* text;
    uint64_t want;
    const char* error;  // nullptr: success
  } cases[] = {
      {"10MB", 10000000, nullptr},
      {"1KB", 1000, nullptr},
      {"1kb", 1000, nullptr},
      {"1k", 1000, nullptr},
      {"1KiB", 1024, nullptr},
      {"1ki", 1024, nullptr},
      {"512", 512, nullptr},
      {"512b", 512, nullptr},
      {"5 mb", 5000000, nullptr},
      {"2 MiB ", 2097152, nullptr},
      {"1,000", 1000, nullptr},
      {"1.5k", 1500, nullptr},
      {"0.3b", 0, nullptr},
      {"3g", 3000000000ULL, nullptr},
      {"1gi", 1073741824ULL, nullptr},
      {"2t", 2000000000000ULL, nullptr},
      {"1pib", 1125899906842624ULL, nullptr},
      {"1e", 1000000000000000000ULL, nullptr},
      {"15EiB", 15ULL << 60, nullptr},
      {"16EiB", 0, "too large: 16EiB"},  // 2^64 exactly
      {"18.5e", 0, "too large: 18.5e"},
      {"", 0, "invalid size number \"\""},
      {"MB", 0, "invalid size number \"\""},
      {" 5MB", 0, "invalid size number \"\""},
      {"1.2.3MB", 0, "invalid size number \"1.2.3\""},
      {"10XB", 0, "unhandled size name: xb"},
      {"10 m b", 0, "unhandled size name: m b"},
      {"-1MB", 0, "invalid size number \"\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto got = ParseSize(c.text);
    if (c.error == nullptr) {
      // The error message is printed only when a valid case unexpectedly fails.
      ASSERT_TRUE(got.has_value()) << got.error().message();
      EXPECT_EQ(*got, c.want);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().message(), c.error);
    }
  }
}

}  // namespace
}  // namespace telvorn::logger
