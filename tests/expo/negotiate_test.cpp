/*
 * Table tests for the two negotiation functions. NegotiateFormat turns an Accept value into a
 * format whose ContentType() is compared, and NegotiateCoding turns an Accept-Encoding value into
 * a Coding.
 */
#include "expo/negotiate.h"

#include <gtest/gtest.h>

namespace telvorn::expo {
namespace {

// Fallback content type, expected whenever no offered entry is usable.
constexpr const char* kText = "text/plain; version=0.0.4; charset=utf-8; escaping=underscores";
constexpr const char* kDelimited =
    "application/vnd.google.protobuf; proto=io.prometheus.client.MetricFamily; "
    "encoding=delimited; escaping=underscores";

// Quality decides between entries, and the escaping scheme is carried into the content type when
// it is known. Malformed input falls back to the text format.
TEST(Negotiate, AcceptPicksTheFormat) {
  // Protobuf media type without parameters; cases append an encoding and sometimes a quality.
  const std::string proto = "application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily";
  struct Case {
    std::string accept;
    std::string want;
  } cases[] = {
      {"", kText},
      {"*/*", kText},
      {proto + ";encoding=delimited", kDelimited},
      {proto + ";encoding=delimited;q=0.7,text/plain;version=0.0.4;q=0.3", kDelimited},
      {proto + ";encoding=delimited;q=0.3,text/plain;version=0.0.4;q=0.7", kText},
      {proto + ";encoding=text",
       "application/vnd.google.protobuf; proto=io.prometheus.client.MetricFamily; "
       "encoding=text; escaping=underscores"},
      {proto + ";encoding=compact-text",
       "application/vnd.google.protobuf; proto=io.prometheus.client.MetricFamily; "
       "encoding=compact-text; escaping=underscores"},
      // Unknown encodings and versions are passed over.
      {proto + ";encoding=json", kText},
      {"text/plain;version=1.0.0," + proto + ";encoding=delimited", kDelimited},
      // A specific type beats a wildcard of the same quality, whatever the order.
      {"*/*," + proto + ";encoding=delimited", kDelimited},
      {"text/*;q=1," + proto + ";encoding=delimited;q=1", kDelimited},
      // Escaping from any entry looked at up to the match; unknown schemes ignored.
      {"text/plain;escaping=allow-utf-8",
       "text/plain; version=0.0.4; charset=utf-8; escaping=allow-utf-8"},
      {"application/json;escaping=dots;q=0.9,text/plain;q=0.5",
       "text/plain; version=0.0.4; charset=utf-8; escaping=dots"},
      {"text/plain;escaping=bogus", kText},
      {proto + ";encoding=delimited;escaping=values",
       "application/vnd.google.protobuf; proto=io.prometheus.client.MetricFamily; "
       "encoding=delimited; escaping=values"},
      {"garbage;;;,,", kText},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.accept);
    EXPECT_EQ(NegotiateFormat(c.accept).ContentType(), c.want);
  }
}

// Coding names match regardless of case and unknown codings are ignored. q=0 rules a coding out,
// and a wildcard alone leads to identity. A compressed coding is chosen only when one is named
// with a usable quality.
TEST(Negotiate, AcceptEncodingPicksTheCoding) {
  struct Case {
    const char* header;
    Coding want;
  } cases[] = {
      {"", Coding::kIdentity},
      {"gzip", Coding::kGzip},
      {"zstd", Coding::kZstd},
      {"gzip, zstd", Coding::kGzip},  // equal quality: the earlier offer
      {"zstd, gzip", Coding::kGzip},
      {"gzip;q=0.5, zstd", Coding::kZstd},
      {"gzip;q=0", Coding::kIdentity},
      {"*", Coding::kIdentity},
      {"*;q=0", Coding::kIdentity},
      {"br, deflate", Coding::kIdentity},
      {"identity;q=0.1, gzip;q=0.9", Coding::kGzip},
      {"GZIP", Coding::kGzip},
      {"gzip;q=x, zstd;q=0.1", Coding::kZstd},  // an unreadable quality drops the entry
      {"*;q=0.5, zstd;q=0.9", Coding::kZstd},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.header);
    EXPECT_EQ(NegotiateCoding(c.header), c.want);
  }
}

}  // namespace
}  // namespace telvorn::expo
