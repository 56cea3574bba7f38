/*
 * NewConstMetric checks a sample against its descriptor in a fixed order: descriptor error, then
 * label count, then UTF-8 of each value. It returns the first failure or the new Sample.
 */
#include "expo/sample.h"

#include <fmt/format.h>

#include "utils/quote.h"

namespace telvorn::expo {

Result<Sample> NewConstMetric(const Desc& desc, ValueType type, double value,
                              std::vector<std::string> label_values) {
  if (desc.error()) return std::unexpected(*desc.error());
  if (label_values.size() != desc.labels().size()) {
    // Each shown value is passed through Quote, and the values are joined by ", " inside
    // "[]string{...}".
    std::string shown = "[]string{";
    for (size_t i = 0; i < label_values.size(); ++i) {
      if (i > 0) shown += ", ";
      shown += Quote(label_values[i]);
    }
    shown += '}';
    const Error cause("inconsistent label cardinality", ErrorKind::kInvalid);
    return std::unexpected(Error::Wrap(
        fmt::format("inconsistent label cardinality: expected {} label values but got {} in {}",
                    desc.labels().size(), label_values.size(), shown),
        cause));
  }
  for (const std::string& v : label_values) {
    if (!ValidUtf8(v)) {
      return Fail(fmt::format("label value {} is not valid UTF-8", Quote(v)), ErrorKind::kInvalid);
    }
  }
  // The sample keeps the address of desc, so desc must outlive it.
  return Sample(&desc, type, value, std::move(label_values));
}

}  // namespace telvorn::expo
