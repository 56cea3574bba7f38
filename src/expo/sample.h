#pragma once

#include <string>
#include <vector>

#include "expo/desc.h"
#include "utils/error.h"

namespace telvorn::expo {

// A constant sample: a descriptor, a value type, a value and one label value
// per label name of the descriptor. Only NewConstMetric makes one, so every
// sample has the right number of valid UTF-8 label values.
//
// The sample points at its descriptor without owning it: descriptors are made
// at construction and live as long as their collector, samples for one scrape.
class Sample {
 public:
  const Desc& desc() const { return *desc_; }
  ValueType type() const { return type_; }
  double value() const { return value_; }
  const std::vector<std::string>& label_values() const { return values_; }

 private:
  friend Result<Sample> NewConstMetric(const Desc&, ValueType, double,
                                       std::vector<std::string>);
  Sample(const Desc* d, ValueType t, double v, std::vector<std::string> lv)
      : desc_(d), type_(t), value_(v), values_(std::move(lv)) {}

  const Desc* desc_;
  ValueType type_;
  double value_;
  std::vector<std::string> values_;
};

// Fails with "inconsistent label cardinality: expected %d label values but got
// %d in %#v", "label value %q is not valid UTF-8", or the descriptor's error.
Result<Sample> NewConstMetric(const Desc& desc, ValueType type, double value,
                              std::vector<std::string> label_values);

// Where collectors put samples during one gathering.
class SampleSink {
 public:
  virtual ~SampleSink() = default;
  virtual void Send(Sample sample) = 0;
};

// Anything the metrics registry gathers from.
class Collector {
 public:
  virtual ~Collector() = default;
  virtual void Collect(SampleSink& sink) = 0;
};

}  // namespace telvorn::expo
