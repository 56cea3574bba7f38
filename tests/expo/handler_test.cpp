/*
 * Unit tests for ServeMetrics. Each test registers a FixedCollector that replays its rows through
 * NewConstMetric into the sink, then checks the status, headers and body of the HttpAnswer. The
 * cases cover name and label-value ordering, an empty collection, whole-scrape failures listed in
 * the order they were recorded, the delimited protobuf form parsed back, and gzip and zstd bodies
 * that decompress to the plain text. A final test checks which Desc and label inputs
 * NewConstMetric refuses.
 */
#include "expo/handler.h"

#include <zlib.h>
#include <zstd.h>

#include <memory>
#include <string>
#include <vector>

#include <google/protobuf/io/coded_stream.h>
#include <gtest/gtest.h>

#include "metrics.pb.h"

namespace telvorn::expo {
namespace {

// Sends the samples it was given, in order.
class FixedCollector : public Collector {
 public:
  struct Row {
    const Desc* desc;
    ValueType type;
    double value;
    std::vector<std::string> labels;
  };
  explicit FixedCollector(std::vector<Row> rows) : rows_(std::move(rows)) {}
  void Collect(SampleSink& sink) override {
    for (const Row& r : rows_) {
      // A row that NewConstMetric refuses is dropped without error, so it shows up only as a
      // missing sample.
      auto s = NewConstMetric(*r.desc, r.type, r.value, r.labels);
      if (s) sink.Send(std::move(*s));
    }
  }

 private:
  std::vector<Row> rows_;
};

std::string Header(const HttpAnswer& a, const std::string& name) {
  for (const auto& [k, v] : a.headers) {
    if (k == name) return v;
  }
  return "<none>";
}

class HandlerTest : public ::testing::Test {
 protected:
  Desc zeta_{"node_zeta_total", "Zeta.", {"dev", "cpu"}};
  Desc alpha_{"node_alpha", "Alpha.", {}};
  // Same name and label names as zeta_ but different help, used to trigger the help-mismatch
  // error.
  Desc zeta_other_help_{"node_zeta_total", "Other.", {"dev", "cpu"}};

  // Each call builds a fresh registry, so scrapes share no collectors. accept and encoding go to
  // ServeMetrics unchanged, and empty strings mean nothing was requested.
  HttpAnswer Scrape(std::vector<FixedCollector::Row> rows, const std::string& accept = "",
                    const std::string& encoding = "") {
    MetricsRegistry reg;
    reg.Register(std::make_shared<FixedCollector>(std::move(rows)));
    return ServeMetrics(reg, accept, encoding);
  }
};

TEST_F(HandlerTest, FamiliesByNameSamplesByLabelValues) {
  // Families are sorted by name (alpha before zeta). Label pairs are written in name order (cpu
  // before dev), and samples are sorted by label values as text, so "10" comes before "2".
  const HttpAnswer a = Scrape({
      {&zeta_, ValueType::kCounter, 3, {"sdb", "1"}},
      {&zeta_, ValueType::kCounter, 2, {"sda", "10"}},
      {&zeta_, ValueType::kCounter, 1, {"sda", "2"}},
      {&alpha_, ValueType::kGauge, 0.5, {}},
  });
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(Header(a, "Content-Type"),
            "text/plain; version=0.0.4; charset=utf-8; escaping=underscores");
  EXPECT_EQ(Header(a, "Content-Encoding"), "<none>");
  EXPECT_EQ(a.body,
            "# HELP node_alpha Alpha.\n"
            "# TYPE node_alpha gauge\n"
            "node_alpha 0.5\n"
            "# HELP node_zeta_total Zeta.\n"
            "# TYPE node_zeta_total counter\n"
            "node_zeta_total{cpu=\"1\",dev=\"sdb\"} 3\n"
            "node_zeta_total{cpu=\"10\",dev=\"sda\"} 2\n"
            "node_zeta_total{cpu=\"2\",dev=\"sda\"} 1\n");
}

TEST_F(HandlerTest, NothingSentIsAnEmptyOkAnswer) {
  const HttpAnswer a = Scrape({});
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, "");
}

TEST_F(HandlerTest, DuplicateSampleFailsTheWholeScrape) {
  const HttpAnswer a = Scrape({
      {&alpha_, ValueType::kGauge, 1, {}},
      {&zeta_, ValueType::kCounter, 1, {"sda", "0"}},
      {&zeta_, ValueType::kCounter, 2, {"sda", "0"}},
  }, "", "gzip");
  // Gzip was requested, yet the error answer comes uncompressed with a plain text content type.
  EXPECT_EQ(a.status, 500);
  EXPECT_EQ(Header(a, "Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(Header(a, "Content-Encoding"), "<none>");
  EXPECT_EQ(a.body,
            "An error has occurred while serving metrics:\n\n"
            "collected metric \"node_zeta_total\" { label { name: \"cpu\" value: \"0\" } "
            "label { name: \"dev\" value: \"sda\" } counter { value: 2 }} was collected before "
            "with the same name and label values\n");
}

TEST_F(HandlerTest, SeveralErrorsAreListedInTheOrderRecorded) {
  // Four rows give three errors: row two duplicates row one, row three reuses the name with other
  // help, and row four reuses it as a gauge.
  const HttpAnswer a = Scrape({
      {&zeta_, ValueType::kCounter, 1, {"a", "0"}},
      {&zeta_, ValueType::kCounter, 1, {"a", "0"}},
      {&zeta_other_help_, ValueType::kCounter, 1, {"b", "0"}},
      {&zeta_, ValueType::kGauge, 1, {"c", "0"}},
  });
  EXPECT_EQ(a.status, 500);
  const std::string body = a.body;
  // With more than one error, the body carries a count line followed by one "* " item per error.
  const std::string head = "An error has occurred while serving metrics:\n\n3 error(s) occurred:\n* ";
  ASSERT_TRUE(body.starts_with(head)) << body;
  const size_t dup = body.find("was collected before");
  const size_t help = body.find("has help \"Other.\" but should have \"Zeta.\"");
  const size_t type = body.find("should be a Counter");
  ASSERT_NE(dup, std::string::npos);
  ASSERT_NE(help, std::string::npos);
  ASSERT_NE(type, std::string::npos);
  EXPECT_LT(dup, help);
  EXPECT_LT(help, type);
}

TEST_F(HandlerTest, ProtobufDelimitedParsesBackToTheSameFamilies) {
  const HttpAnswer a = Scrape({
      {&zeta_, ValueType::kCounter, 7, {"sda", "1"}},
      {&alpha_, ValueType::kGauge, -2.5, {}},
  }, "application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;encoding=delimited");
  ASSERT_EQ(a.status, 200);
  // Reads the body as a sequence of varint lengths, each followed by one MetricFamily message.
  // PushLimit keeps each parse inside its own length.
  google::protobuf::io::CodedInputStream in(reinterpret_cast<const uint8_t*>(a.body.data()),
                                            static_cast<int>(a.body.size()));
  std::vector<io::prometheus::client::MetricFamily> got;
  uint32_t len = 0;
  while (in.ReadVarint32(&len)) {
    const auto limit = in.PushLimit(static_cast<int>(len));
    got.emplace_back();
    ASSERT_TRUE(got.back().ParseFromCodedStream(&in));
    in.PopLimit(limit);
  }
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].name(), "node_alpha");
  EXPECT_EQ(got[0].type(), io::prometheus::client::GAUGE);
  EXPECT_EQ(got[0].metric(0).gauge().value(), -2.5);
  EXPECT_EQ(got[1].name(), "node_zeta_total");
  EXPECT_EQ(got[1].help(), "Zeta.");
  EXPECT_EQ(got[1].type(), io::prometheus::client::COUNTER);
  // Labels come in name order, so label 0 is cpu and label 1 holds dev's value "sda".
  ASSERT_EQ(got[1].metric(0).label_size(), 2);
  EXPECT_EQ(got[1].metric(0).label(0).name(), "cpu");
  EXPECT_EQ(got[1].metric(0).label(1).value(), "sda");
  EXPECT_EQ(got[1].metric(0).counter().value(), 7);
}

TEST_F(HandlerTest, CompressedBodiesDecompressToTheTextForm) {
  const std::vector<FixedCollector::Row> rows = {{&alpha_, ValueType::kGauge, 1, {}}};
  const std::string plain = Scrape(rows).body;

  const HttpAnswer gz = Scrape(rows, "", "gzip");
  EXPECT_EQ(Header(gz, "Content-Encoding"), "gzip");
  z_stream zs{};
  // Window bits of 15 plus 16 make inflate expect a gzip wrapper rather than a raw zlib stream.
  ASSERT_EQ(inflateInit2(&zs, 15 + 16), Z_OK);
  std::string out(4096, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gz.body.data()));
  zs.avail_in = static_cast<uInt>(gz.body.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(inflate(&zs, Z_FINISH), Z_STREAM_END);
  out.resize(zs.total_out);
  inflateEnd(&zs);
  EXPECT_EQ(out, plain);

  const HttpAnswer zst = Scrape(rows, "", "zstd");
  EXPECT_EQ(Header(zst, "Content-Encoding"), "zstd");
  std::string dec(4096, '\0');
  const size_t n = ZSTD_decompress(dec.data(), dec.size(), zst.body.data(), zst.body.size());
  ASSERT_FALSE(ZSTD_isError(n));
  dec.resize(n);
  EXPECT_EQ(dec, plain);

  // A quality of zero refuses gzip, so the body is sent uncompressed and equals the plain text.
  const HttpAnswer off = Scrape(rows, "", "gzip;q=0");
  EXPECT_EQ(Header(off, "Content-Encoding"), "<none>");
  EXPECT_EQ(off.body, plain);
}

// A label-count mismatch yields an error whose cause carries the bare reason. A value that is not
// valid UTF-8 is refused and quoted with escapes in the message. A name starting with a digit and
// a repeated label name are refused too.
TEST(ConstMetric, RejectsWhatCannotBeBuilt) {
  Desc d("node_x", "X.", {"a", "b"});
  auto few = NewConstMetric(d, ValueType::kGauge, 1, {"only"});
  ASSERT_FALSE(few);
  EXPECT_EQ(few.error().message(),
            "inconsistent label cardinality: expected 2 label values but got 1 in "
            "[]string{\"only\"}");
  ASSERT_NE(few.error().cause(), nullptr);
  EXPECT_EQ(few.error().cause()->message(), "inconsistent label cardinality");

  auto bad = NewConstMetric(d, ValueType::kGauge, 1, {"ok", "\xff"});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "label value \"\\xff\" is not valid UTF-8");

  Desc invalid("0bad", "Bad.", {});
  EXPECT_FALSE(NewConstMetric(invalid, ValueType::kGauge, 1, {}));
  Desc dup_labels("node_y", "Y.", {"a", "a"});
  EXPECT_FALSE(NewConstMetric(dup_labels, ValueType::kGauge, 1, {"1", "2"}));
}

}  // namespace
}  // namespace telvorn::expo
