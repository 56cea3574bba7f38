#include "expo/text_format.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace telvorn::expo {

namespace {

void AppendEscaped(std::string& out, std::string_view s, bool quotes) {
  size_t start = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    const char* rep = nullptr;
    if (c == '\\') {
      rep = "\\\\";
    } else if (c == '\n') {
      rep = "\\n";
    } else if (quotes && c == '"') {
      rep = "\\\"";
    }
    if (rep != nullptr) {
      out.append(s, start, i - start);
      out += rep;
      start = i + 1;
    }
  }
  out.append(s, start, s.size() - start);
}

// About the size of the text: the first sample of each family stands for the
// rest. One allocation up front instead of a string doubling through a
// large scrape, copying and faulting in fresh pages at every step.
size_t EstimateSize(const std::vector<Family>& families) {
  size_t n = 0;
  for (const Family& f : families) {
    if (f.samples.empty()) continue;
    n += 2 * f.name().size() + f.help().size() + 32;
    size_t per_sample = f.name().size() + 26;  // value, separators
    const Sample& first = f.samples.front();
    for (size_t i = 0; i < first.label_values().size(); ++i) {
      per_sample += first.desc().labels()[i].size() + first.label_values()[i].size() + 4;
    }
    n += per_sample * f.samples.size();
  }
  return n;
}

}  // namespace

void AppendValue(std::string& out, double v) {
  if (std::isnan(v)) {
    out += "NaN";
    return;
  }
  if (std::isinf(v)) {
    out += v > 0 ? "+Inf" : "-Inf";
    return;
  }
  // Shortest round-trip digits in scientific form, e.g. "-1.048576e+06".
  char sci[40];
  const auto r = std::to_chars(sci, sci + sizeof sci - 1, v, std::chars_format::scientific);
  *r.ptr = '\0';  // atoi below reads the exponent up to here, not into stale bytes
  const std::string_view all(sci, static_cast<size_t>(r.ptr - sci));
  const size_t e = all.find('e');
  const int exp = std::atoi(all.data() + e + 1);
  if (exp < -4 || exp >= 6) {
    // to_chars already gives at least two exponent digits.
    out += all;
    return;
  }
  // Plain form: the same digits with the point moved.
  std::string_view mant = all.substr(0, e);
  if (mant.front() == '-') {
    out += '-';
    mant.remove_prefix(1);
  }
  std::string digits;
  digits.reserve(mant.size());
  for (const char c : mant) {
    if (c != '.') digits += c;
  }
  if (exp < 0) {
    out += "0.";
    out.append(static_cast<size_t>(-exp - 1), '0');
    out += digits;
    return;
  }
  const auto point = static_cast<size_t>(exp) + 1;
  if (digits.size() <= point) {
    out += digits;
    out.append(point - digits.size(), '0');
  } else {
    out.append(digits, 0, point);
    out += '.';
    out.append(digits, point, std::string::npos);
  }
}

void WriteText(std::string& out, const std::vector<Family>& families) {
  out.reserve(out.size() + EstimateSize(families));
  for (const Family& f : families) {
    if (f.samples.empty()) continue;
    out += "# HELP ";
    out += f.name();
    out += ' ';
    AppendEscaped(out, f.help(), false);
    out += "\n# TYPE ";
    out += f.name();
    out += ' ';
    out += TypeName(f.type);
    out += '\n';
    for (const Sample& s : f.samples) {
      out += f.name();
      const auto& values = s.label_values();
      if (!values.empty()) {
        const auto& names = s.desc().labels();
        char sep = '{';
        for (const uint8_t i : s.desc().sorted_order()) {
          out += sep;
          out += names[i];
          out += "=\"";
          AppendEscaped(out, values[i], true);
          out += '"';
          sep = ',';
        }
        out += '}';
      }
      out += ' ';
      AppendValue(out, s.value());
      out += '\n';
    }
  }
}

}  // namespace telvorn::expo
