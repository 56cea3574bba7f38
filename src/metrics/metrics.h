#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "exporter/registry.h"
#include "expo/desc.h"
#include "expo/sample.h"

// The helpers from which collectors build samples. A sample that cannot be
// built (wrong label count, a label value that is not UTF-8) is skipped: one
// odd value read from the system must not cost the whole scrape.
namespace telvorn::metrics {

inline constexpr std::string_view kNamespace = "node";

using expo::SampleSink;
using expo::ValueType;

// "node_<subsystem>_<name>" with its help and label names.
expo::DescPtr NodeDesc(std::string_view subsystem, std::string_view name, std::string help,
                       std::vector<std::string> labels = {});

// The one family a per-metric collector emits.
struct baseMetrics {
  std::vector<std::string> labels;  // as the constructor gave them; unused here
  expo::DescPtr desc;

  void collect(SampleSink& ch, std::vector<std::string> label_values, double value) const;
  void collectCounter(SampleSink& ch, std::vector<std::string> label_values, double value) const;
};

// A descriptor with the value type of its samples.
struct typedDesc {
  expo::DescPtr desc;
  ValueType valueType;

  Result<expo::Sample> mustNewConstMetric(double value,
                                          std::vector<std::string> label_values = {}) const {
    return expo::NewConstMetric(*desc, valueType, value, std::move(label_values));
  }
  // mustNewConstMetric, then into the channel; a sample that cannot be built
  // is skipped.
  void send(SampleSink& ch, double value, std::vector<std::string> label_values = {}) const;
};

// A per-metric collector: one family, from one source read afresh on every
// scrape. `read` fails when the source cannot be read, and then nothing is
// sent (and nothing logged). The areas keep one table row per family (its
// type name, descriptor and emitter) and build these from the rows with
// NewPerMetric.
template <typename Stats>
class PerMetric final : public exporter::Metric {
 public:
  using Reader = Result<Stats> (*)();
  using Emitter = void (*)(const baseMetrics&, const Stats&, SampleSink&);

  PerMetric(baseMetrics base, Reader read, Emitter emit)
      : base_(std::move(base)), read_(read), emit_(emit) {}

  void Collect(SampleSink& ch) override {
    auto stats = read_();
    if (stats) emit_(base_, *stats, ch);
  }

  const baseMetrics& base() const { return base_; }

 private:
  baseMetrics base_;
  Reader read_;
  Emitter emit_;
};

// The collector of one table row: "node_<subsystem>_<name>" with `help` and
// `labels`, reading through `read` and sending through `emit`.
template <typename Stats>
std::shared_ptr<PerMetric<Stats>> NewPerMetric(std::string_view subsystem, std::string_view name,
                                               std::string_view help,
                                               std::vector<std::string> labels,
                                               Result<Stats> (*read)(),
                                               typename PerMetric<Stats>::Emitter emit) {
  expo::DescPtr desc = NodeDesc(subsystem, name, std::string(help), labels);
  return std::make_shared<PerMetric<Stats>>(baseMetrics{std::move(labels), std::move(desc)}, read,
                                            emit);
}

// Registers a collector whose Collect returns an error: the error is dropped.
// `collector` is absent when its construction failed; then it sends nothing.
template <typename C>
class CollectorWrapper final : public exporter::Metric {
 public:
  explicit CollectorWrapper(std::shared_ptr<C> c) : collector(std::move(c)) {}
  void Collect(SampleSink& ch) override {
    if (collector) (void)collector->Collect(ch);
  }

  std::shared_ptr<C> collector;
};

// Calls `make()` (returning Result<std::shared_ptr<C>>) and registers its
// result in a CollectorWrapper; a failed construction registers an empty one.
template <typename C, typename Make>
void RegisterWrapped(exporter::Registry& reg, Make&& make) {
  auto made = make();
  reg.Register(std::make_shared<CollectorWrapper<C>>(made ? std::move(*made) : nullptr));
}

}  // namespace telvorn::metrics
