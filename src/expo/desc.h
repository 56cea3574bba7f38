#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "utils/error.h"

namespace telvorn::expo {

enum class ValueType : uint8_t { kCounter = 1, kGauge = 2, kUntyped = 3 };

// "counter", "gauge" or "untyped": the word of the text format's TYPE line
// and of the protocol-buffer value field.
std::string_view TypeName(ValueType t);

// Namespace, subsystem and name joined by "_", leaving out empty parts.
std::string BuildFQName(std::string_view ns, std::string_view subsystem,
                        std::string_view name);

bool ValidMetricName(std::string_view name);
bool ValidLabelName(std::string_view name);

// A metric family's descriptor: name, help and ordered variable label names.
// Immutable once built; an invalid one carries its error, and every sample
// built from it fails.
class Desc {
 public:
  Desc(std::string fq_name, std::string help, std::vector<std::string> labels);

  const std::string& name() const { return name_; }
  const std::string& help() const { return help_; }
  const std::vector<std::string>& labels() const { return labels_; }
  const std::optional<Error>& error() const { return error_; }
  // Positions of labels() in ascending order of label name: the order in
  // which label pairs are written and samples compared.
  const std::vector<uint8_t>& sorted_order() const { return sorted_; }

 private:
  std::string name_;
  std::string help_;
  std::vector<std::string> labels_;
  std::vector<uint8_t> sorted_;
  std::optional<Error> error_;
};

using DescPtr = std::shared_ptr<const Desc>;

inline DescPtr NewDesc(std::string fq_name, std::string help,
                       std::vector<std::string> labels = {}) {
  return std::make_shared<const Desc>(std::move(fq_name), std::move(help),
                                      std::move(labels));
}

}  // namespace telvorn::expo
