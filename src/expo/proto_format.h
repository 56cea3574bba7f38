#pragma once

#include <string>
#include <vector>

#include "expo/gather.h"

namespace telvorn::expo {

enum class ProtoEncoding { kDelimited, kText, kCompactText };

// Appends each family as an io.prometheus.client.MetricFamily message:
// length-delimited binary, the multi-line text form, or one compact line each.
void WriteProto(std::string& out, const std::vector<Family>& families, ProtoEncoding enc);

}  // namespace telvorn::expo
