#include "expo/proto_format.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <string_view>

namespace telvorn::expo {

// The io.prometheus.client messages are written field by field, in field
// number order, the way a protocol-buffer library serialises them. Linking a
// protocol-buffer runtime for these few fields would cost the service more
// resident memory than the rest of it together.
namespace {

// Wire keys, (field number << 3) | wire type.
constexpr char kFamilyName = 0x0a;   // MetricFamily.name = 1, length
constexpr char kFamilyHelp = 0x12;   // MetricFamily.help = 2, length
constexpr char kFamilyType = 0x18;   // MetricFamily.type = 3, varint
constexpr char kFamilyMetric = 0x22; // MetricFamily.metric = 4, length
constexpr char kMetricLabel = 0x0a;  // Metric.label = 1, length
constexpr char kPairName = 0x0a;     // LabelPair.name = 1, length
constexpr char kPairValue = 0x12;    // LabelPair.value = 2, length
constexpr char kValueField = 0x09;   // Gauge/Counter/Untyped.value = 1, fixed64

// What a value type is on the wire: its MetricType number and name, and
// Metric's field for the value (gauge = 2, counter = 3, untyped = 5).
struct Wire {
  char type_number;
  std::string_view type_name;
  char value_key;
};

Wire WireOf(ValueType t) {
  switch (t) {
    case ValueType::kCounter: return {0, "COUNTER", 0x1a};
    case ValueType::kGauge: return {1, "GAUGE", 0x12};
    case ValueType::kUntyped: return {3, "UNTYPED", 0x2a};
  }
  return {3, "UNTYPED", 0x2a};
}

// ---- binary ----

size_t VarintSize(uint64_t v) {
  size_t n = 1;
  for (; v >= 0x80; v >>= 7) ++n;
  return n;
}

void PutVarint(std::string& out, uint64_t v) {
  for (; v >= 0x80; v >>= 7) out += static_cast<char>(v | 0x80);
  out += static_cast<char>(v);
}

size_t LengthFieldSize(size_t len) { return 1 + VarintSize(len) + len; }

void PutLengthField(std::string& out, char key, std::string_view s) {
  out += key;
  PutVarint(out, s.size());
  out += s;
}

// A value message: key, length 9, then the fixed64 value field.
constexpr size_t kValueMessageSize = 1 + 1 + 1 + 8;

size_t PairSize(std::string_view name, std::string_view value) {
  return LengthFieldSize(name.size()) + LengthFieldSize(value.size());
}

size_t MetricSize(const Sample& s) {
  const auto& names = s.desc().labels();
  size_t n = kValueMessageSize;
  for (size_t i = 0; i < names.size(); ++i) n += LengthFieldSize(PairSize(names[i], s.label_values()[i]));
  return n;
}

void PutMetric(std::string& out, const Sample& s, ValueType type) {
  const auto& names = s.desc().labels();
  for (const uint8_t i : s.desc().sorted_order()) {
    out += kMetricLabel;
    PutVarint(out, PairSize(names[i], s.label_values()[i]));
    PutLengthField(out, kPairName, names[i]);
    PutLengthField(out, kPairValue, s.label_values()[i]);
  }
  out += WireOf(type).value_key;
  out += static_cast<char>(9);
  out += kValueField;
  const uint64_t bits = std::bit_cast<uint64_t>(s.value());
  for (int shift = 0; shift < 64; shift += 8) out += static_cast<char>(bits >> shift);
}

void PutDelimited(std::string& out, const Family& f) {
  size_t size = LengthFieldSize(f.name().size()) + LengthFieldSize(f.help().size()) + 2;
  for (const Sample& s : f.samples) size += LengthFieldSize(MetricSize(s));
  PutVarint(out, size);
  PutLengthField(out, kFamilyName, f.name());
  PutLengthField(out, kFamilyHelp, f.help());
  out += kFamilyType;
  out += WireOf(f.type).type_number;
  for (const Sample& s : f.samples) {
    out += kFamilyMetric;
    PutVarint(out, MetricSize(s));
    PutMetric(out, s, f.type);
  }
}

// ---- text ----

// A quoted string with C escapes; bytes outside printable ASCII as three
// octal digits.
void PutQuoted(std::string& out, std::string_view s) {
  out += '"';
  for (const char c : s) {
    switch (c) {
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '"': out += "\\\""; break;
      case '\'': out += "\\'"; break;
      case '\\': out += "\\\\"; break;
      default: {
        const auto b = static_cast<unsigned char>(c);
        if (b >= 0x20 && b < 0x7f) {
          out += c;
        } else {
          const char esc[4] = {'\\', static_cast<char>('0' + (b >> 6)),
                               static_cast<char>('0' + ((b >> 3) & 7)),
                               static_cast<char>('0' + (b & 7))};
          out.append(esc, 4);
        }
      }
    }
  }
  out += '"';
}

// The shortest of 15 or 17 significant digits that reads back exactly.
void PutDouble(std::string& out, double v) {
  if (std::isnan(v)) {
    out += "nan";
    return;
  }
  if (std::isinf(v)) {
    out += v > 0 ? "inf" : "-inf";
    return;
  }
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 15);
  double back = 0;
  std::from_chars(buf, r.ptr, back);
  if (back != v) r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 17);
  out.append(buf, r.ptr);
}

// Fields one per line, indented two spaces a level, or all on one line.
class TextWriter {
 public:
  TextWriter(std::string& out, bool one_line) : out_(out), one_line_(one_line) {}

  void Field(std::string_view name) {
    Indent();
    out_ += name;
    out_ += ": ";
  }
  void EndField() { out_ += one_line_ ? ' ' : '\n'; }
  void Open(std::string_view name) {
    Indent();
    out_ += name;
    out_ += one_line_ ? " { " : " {\n";
    ++depth_;
  }
  void Close() {
    --depth_;
    Indent();
    out_ += one_line_ ? "} " : "}\n";
  }

 private:
  void Indent() {
    if (!one_line_) out_.append(2 * depth_, ' ');
  }

  std::string& out_;
  bool one_line_;
  size_t depth_ = 0;
};

void PutText(std::string& out, const Family& f, bool one_line) {
  TextWriter w(out, one_line);
  auto string_field = [&](std::string_view name, std::string_view value) {
    w.Field(name);
    PutQuoted(out, value);
    w.EndField();
  };
  string_field("name", f.name());
  string_field("help", f.help());
  w.Field("type");
  out += WireOf(f.type).type_name;
  w.EndField();
  for (const Sample& s : f.samples) {
    w.Open("metric");
    const auto& names = s.desc().labels();
    for (const uint8_t i : s.desc().sorted_order()) {
      w.Open("label");
      string_field("name", names[i]);
      string_field("value", s.label_values()[i]);
      w.Close();
    }
    w.Open(TypeName(f.type));
    w.Field("value");
    PutDouble(out, s.value());
    w.EndField();
    w.Close();
    w.Close();
  }
  if (one_line) out.back() = '\n';  // the last field's separating space
}

}  // namespace

void WriteProto(std::string& out, const std::vector<Family>& families, ProtoEncoding enc) {
  for (const Family& f : families) {
    if (f.samples.empty()) continue;
    switch (enc) {
      case ProtoEncoding::kDelimited: PutDelimited(out, f); break;
      case ProtoEncoding::kText: PutText(out, f, false); break;
      case ProtoEncoding::kCompactText: PutText(out, f, true); break;
    }
  }
}

}  // namespace telvorn::expo
