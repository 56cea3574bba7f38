#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "expo/sample.h"
#include "utils/error.h"

namespace telvorn::expo {

// All samples of one name, in output order.
struct Family {
  const Desc* desc;  // the first sample's descriptor: name, help
  ValueType type;
  std::vector<Sample> samples;

  const std::string& name() const { return desc->name(); }
  const std::string& help() const { return desc->help(); }
};

// One gathering: the families sorted by name with their samples sorted by
// label values, and every error in the order it was recorded. When `errors`
// is not empty the scrape must send none of the families.
struct Gathered {
  std::vector<Family> families;
  std::vector<Error> errors;
};

// The service's metrics registry: the collectors a scrape gathers from.
class MetricsRegistry {
 public:
  void Register(std::shared_ptr<Collector> collector);

  // Runs every collector in registration order on the calling thread, filing
  // and checking each sample as it arrives. Safe to call from many threads.
  Gathered Gather() const;

 private:
  mutable std::mutex mu_;
  std::vector<std::shared_ptr<Collector>> collectors_;  // guarded by mu_
};

// The text of a sample the way gathering errors show it:
// `label { name: "a" value: "x" } gauge { value: 1 }`.
std::string SampleText(const Sample& s);

// "%d error(s) occurred:" with one "\n* %s" per error, or the one error's text.
std::string JoinErrors(const std::vector<Error>& errors);

}  // namespace telvorn::expo
