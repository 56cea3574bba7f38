/*
 * Builds and checks metric descriptors: BuildFQName joins name parts, ValidMetricName and
 * ValidLabelName hold the character rules, and the Desc constructor computes the sorted label
 * order, then keeps the first rule a descriptor breaks as its error instead of throwing.
 */
#include "expo/desc.h"

#include <algorithm>
#include <numeric>

#include <fmt/format.h>

#include "utils/quote.h"

namespace telvorn::expo {

std::string_view TypeName(ValueType t) {
  switch (t) {
    case ValueType::kCounter: return "counter";
    case ValueType::kGauge: return "gauge";
    case ValueType::kUntyped: return "untyped";
  }
  // Reached only for a value outside the enum's three members.
  return "untyped";
}

namespace {

bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::string BuildFQName(std::string_view ns, std::string_view subsystem,
                        std::string_view name) {
  // An empty name gives an empty result even when a namespace is given, so the descriptor then
  // fails ValidMetricName; ("app", "", "req") gives "app_req".
  if (name.empty()) return {};
  std::string out;
  for (const std::string_view part : {ns, subsystem, name}) {
    if (part.empty()) continue;
    if (!out.empty()) out += '_';
    out += part;
  }
  return out;
}

bool ValidMetricName(std::string_view name) {
  if (name.empty()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    // Digits pass only after the first character: "x2" passes, "2x" fails; ':' passes anywhere.
    if (!(IsAlpha(c) || c == ':' || (i > 0 && IsDigit(c)))) return false;
  }
  return true;
}

bool ValidLabelName(std::string_view name) {
  // Unlike metric names, label names take no ':' and may not start with "__".
  if (name.empty() || name.starts_with("__")) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if (!(IsAlpha(c) || (i > 0 && IsDigit(c)))) return false;
  }
  return true;
}

Desc::Desc(std::string fq_name, std::string help, std::vector<std::string> labels)
    : name_(std::move(fq_name)), help_(std::move(help)), labels_(std::move(labels)) {
  // The order is computed before any check, so sorted_order() is filled even for an invalid
  // descriptor.
  sorted_.resize(labels_.size());
  std::iota(sorted_.begin(), sorted_.end(), uint8_t{0});
  std::sort(sorted_.begin(), sorted_.end(),
            [&](uint8_t a, uint8_t b) { return labels_[a] < labels_[b]; });
  if (!ValidMetricName(name_)) {
    error_ = Error(fmt::format("{} is not a valid metric name", Quote(name_)), ErrorKind::kInvalid);
    return;
  }
  if (labels_.size() > 255) {
    error_ = Error("too many variable labels", ErrorKind::kInvalid);
    return;
  }
  for (size_t i = 0; i < labels_.size(); ++i) {
    if (!ValidLabelName(labels_[i])) {
      error_ = Error(fmt::format("{} is not a valid label name for metric {}", Quote(labels_[i]),
                                 Quote(name_)),
                     ErrorKind::kInvalid);
      return;
    }
    // Equal names sit next to each other in sorted order, so comparing neighbours finds
    // duplicates: for labels {"b","a","b"}, position 1 sorts first and the two "b" positions meet
    // at i = 2.
    if (i > 0 && labels_[sorted_[i]] == labels_[sorted_[i - 1]]) {
      error_ = Error(fmt::format("duplicate label names in constant and variable labels for metric {}",
                                 Quote(name_)),
                     ErrorKind::kInvalid);
      return;
    }
  }
}

}  // namespace telvorn::expo
