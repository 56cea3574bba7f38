#include "expo/proto_format.h"

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <google/protobuf/text_format.h>

#include "metrics.pb.h"

namespace telvorn::expo {

namespace {

namespace pb = io::prometheus::client;

void Fill(pb::MetricFamily& mf, const Family& f) {
  mf.set_name(f.name());
  mf.set_help(f.help());
  switch (f.type) {
    case ValueType::kCounter: mf.set_type(pb::COUNTER); break;
    case ValueType::kGauge: mf.set_type(pb::GAUGE); break;
    case ValueType::kUntyped: mf.set_type(pb::UNTYPED); break;
  }
  for (const Sample& s : f.samples) {
    pb::Metric* m = mf.add_metric();
    const auto& names = s.desc().labels();
    for (const uint8_t i : s.desc().sorted_order()) {
      pb::LabelPair* lp = m->add_label();
      lp->set_name(names[i]);
      lp->set_value(s.label_values()[i]);
    }
    switch (f.type) {
      case ValueType::kCounter: m->mutable_counter()->set_value(s.value()); break;
      case ValueType::kGauge: m->mutable_gauge()->set_value(s.value()); break;
      case ValueType::kUntyped: m->mutable_untyped()->set_value(s.value()); break;
    }
  }
}

}  // namespace

void WriteProto(std::string& out, const std::vector<Family>& families, ProtoEncoding enc) {
  pb::MetricFamily mf;
  for (const Family& f : families) {
    if (f.samples.empty()) continue;
    mf.Clear();
    Fill(mf, f);
    switch (enc) {
      case ProtoEncoding::kDelimited: {
        const size_t size = mf.ByteSizeLong();
        google::protobuf::io::StringOutputStream raw(&out);
        google::protobuf::io::CodedOutputStream coded(&raw);
        coded.WriteVarint32(static_cast<uint32_t>(size));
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
        out += mf.ShortDebugString();
        out += '\n';
        break;
    }
  }
}

}  // namespace telvorn::expo
