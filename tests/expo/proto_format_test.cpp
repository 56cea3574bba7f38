/*
 * Checks WriteProto against the protobuf library. Message rebuilds a Family as a MetricFamily
 * message, and Reference serializes those messages in the same three encodings, so the two outputs
 * can be compared byte for byte. The fixture's Make builds a Family from value and label rows
 * through NewConstMetric. The test data covers unusual doubles, escapes, long strings and a family
 * big enough to need a multi-byte length prefix.
 */
#include "expo/proto_format.h"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <google/protobuf/text_format.h>
#include <gtest/gtest.h>

#include "metrics.pb.h"

namespace telvorn::expo {
namespace {

namespace pb = io::prometheus::client;

// The same families built as library messages: the reference encoding.
pb::MetricFamily Message(const Family& f) {
  pb::MetricFamily mf;
  mf.set_name(f.name());
  mf.set_help(f.help());
  switch (f.type) {
    case ValueType::kCounter: mf.set_type(pb::COUNTER); break;
    case ValueType::kGauge: mf.set_type(pb::GAUGE); break;
    case ValueType::kUntyped: mf.set_type(pb::UNTYPED); break;
  }
  for (const Sample& s : f.samples) {
    pb::Metric* m = mf.add_metric();
    // The indexes from sorted_order() select both the label name and the matching value, so each
    // pair keeps name and value together whatever the order.
    for (const uint8_t i : s.desc().sorted_order()) {
      pb::LabelPair* lp = m->add_label();
      lp->set_name(s.desc().labels()[i]);
      lp->set_value(s.label_values()[i]);
    }
    switch (f.type) {
      case ValueType::kCounter: m->mutable_counter()->set_value(s.value()); break;
      case ValueType::kGauge: m->mutable_gauge()->set_value(s.value()); break;
      case ValueType::kUntyped: m->mutable_untyped()->set_value(s.value()); break;
    }
  }
  return mf;
}

std::string Reference(const std::vector<Family>& families, ProtoEncoding enc) {
  std::string out;
  for (const Family& f : families) {
    // Families without samples are skipped, matching the rule that an empty family is not written.
    if (f.samples.empty()) continue;
    const pb::MetricFamily mf = Message(f);
    switch (enc) {
      case ProtoEncoding::kDelimited: {
        // The block scope destroys coded and raw before the next family, so their buffered bytes
        // are finished in out first.
        google::protobuf::io::StringOutputStream raw(&out);
        google::protobuf::io::CodedOutputStream coded(&raw);
        // Delimited form: a varint byte count, then the message body. SerializeWithCachedSizes
        // relies on the size just computed by ByteSizeLong.
        coded.WriteVarint32(static_cast<uint32_t>(mf.ByteSizeLong()));
        mf.SerializeWithCachedSizes(&coded);
        break;
      }
      case ProtoEncoding::kText: {
        std::string text;
        google::protobuf::TextFormat::PrintToString(mf, &text);
        out += text;
        break;
      }
      case ProtoEncoding::kCompactText:
        // Compact text is one ShortDebugString line per family.
        out += mf.ShortDebugString();
        out += '\n';
        break;
    }
  }
  return out;
}

class ProtoFormatTest : public ::testing::Test {
 protected:
  Desc plain_{"node_plain", "", {}};
  Desc labelled_{"node_labelled_total", "Help with \"quotes\", \\ and\nnewline, caf\xc3\xa9.",
                 {"zone", "dev", "a"}};
  Desc long_{"node_long", std::string(300, 'h'), {"v"}};

  // EXPECT_TRUE records a failure for a refused row, but the row is only skipped, so the test
  // carries on.
  Family Make(const Desc& d, ValueType t, std::vector<std::pair<double, std::vector<std::string>>> rows) {
    Family f{&d, t, {}};
    for (auto& [v, labels] : rows) {
      auto s = NewConstMetric(d, t, v, std::move(labels));
      EXPECT_TRUE(s.has_value());
      if (s) f.samples.push_back(std::move(*s));
    }
    return f;
  }
};

// Every encoding, byte for byte, over values and strings that exercise the
// number forms, escapes and length prefixes of more than one byte.
TEST_F(ProtoFormatTest, MatchesTheLibraryEncodingByteForByte) {
  // The gauge values include both signed zeros, NaNs of both signs, both infinities, the smallest
  // subnormal and the largest double.
  const double inf = std::numeric_limits<double>::infinity();
  std::vector<Family> families;
  families.push_back(Make(plain_, ValueType::kGauge,
                          {{0, {}}, {-0.0, {}}, {1, {}}, {-2.5, {}}, {0.1, {}}, {1.0 / 3, {}},
                           {1e21, {}}, {1e-7, {}}, {123456789012345678.0, {}}, {inf, {}},
                           {-inf, {}}, {std::nan(""), {}}, {-std::nan(""), {}},
                           {std::numeric_limits<double>::denorm_min(), {}},
                           {std::numeric_limits<double>::max(), {}}}));
  families.push_back(Make(labelled_, ValueType::kCounter,
                          {{7, {"DMA32", "sda", ""}},
                           {8, {"tab\there", "quote\"s'", "\x01\x7f\xe2\x82\xac"}},
                           {9, {"caf\xc3\xa9", "back\\slash", "cr\r"}}}));
  families.push_back(Make(long_, ValueType::kUntyped, {{42, {std::string(200, 'v')}}}));
  families.push_back(Family{&plain_, ValueType::kGauge, {}});  // empty: not written

  for (const ProtoEncoding enc :
       {ProtoEncoding::kDelimited, ProtoEncoding::kText, ProtoEncoding::kCompactText}) {
    std::string got;
    WriteProto(got, families, enc);
    EXPECT_EQ(got, Reference(families, enc)) << "encoding " << static_cast<int>(enc);
  }
}

// A large family needs a length prefix of three bytes; the parsed message
// must hold every sample.
TEST_F(ProtoFormatTest, LargeFamilyParsesBack) {
  std::vector<std::pair<double, std::vector<std::string>>> rows;
  // Each sample adds a label pair and a counter, about twenty bytes. Over 5000 samples the message
  // needs a three-byte varint length, so the output is len + 3 bytes long.
  for (int i = 0; i < 5000; ++i) rows.push_back({double(i), {std::to_string(i)}});
  const std::vector<Family> families = {Make(long_, ValueType::kCounter, std::move(rows))};
  std::string got;
  WriteProto(got, families, ProtoEncoding::kDelimited);
  EXPECT_EQ(got, Reference(families, ProtoEncoding::kDelimited));

  google::protobuf::io::CodedInputStream in(reinterpret_cast<const uint8_t*>(got.data()),
                                            static_cast<int>(got.size()));
  uint32_t len = 0;
  ASSERT_TRUE(in.ReadVarint32(&len));
  EXPECT_EQ(len + 3, got.size());
  pb::MetricFamily mf;
  const auto limit = in.PushLimit(static_cast<int>(len));
  ASSERT_TRUE(mf.ParseFromCodedStream(&in));
  in.PopLimit(limit);
  ASSERT_EQ(mf.metric_size(), 5000);
  EXPECT_EQ(mf.metric(4999).counter().value(), 4999);
  EXPECT_EQ(mf.metric(4999).label(0).value(), "4999");
}

}  // namespace
}  // namespace telvorn::expo
