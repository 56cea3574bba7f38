#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "expo/gather.h"

namespace telvorn::expo {

// What the metrics path answers, independent of any HTTP library.
struct HttpAnswer {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

// One scrape: gather, check, negotiate format and coding, encode. Any
// gathering error gives 500 with its text and no samples.
HttpAnswer ServeMetrics(const MetricsRegistry& registry, std::string_view accept,
                        std::string_view accept_encoding);

// The same over an already gathered result (for tests and benchmarks).
HttpAnswer Answer(const Gathered& gathered, std::string_view accept,
                  std::string_view accept_encoding);

}  // namespace telvorn::expo
