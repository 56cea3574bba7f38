/*
 * Gathers one scrape: MetricsRegistry::Gather runs each collector against a Gatherer, which files
 * samples into families by name and records help or type mismatches under each sample's arrival
 * number. Finish sorts each family's samples, drops duplicates, sorts families by name and returns
 * the errors in arrival order.
 */
#include "expo/gather.h"

#include <algorithm>
#include <numeric>
#include <string_view>
#include <unordered_map>

#include <fmt/format.h>

#include "expo/text_format.h"
#include "utils/quote.h"

namespace telvorn::expo {

namespace {

const char* TypeWord(ValueType t) {
  switch (t) {
    case ValueType::kCounter: return "Counter";
    case ValueType::kGauge: return "Gauge";
    case ValueType::kUntyped: return "Untyped";
  }
  return "Untyped";
}

// Compares label values in ascending label-name order; fewer labels first.
int CompareLabels(const Sample& a, const Sample& b) {
  const auto& av = a.label_values();
  const auto& bv = b.label_values();
  // Label sets of the same length are compared value by value, each side through its own
  // descriptor's sorted order, so samples from different descriptors with the same label names
  // compare alike.
  if (av.size() != bv.size()) return av.size() < bv.size() ? -1 : 1;
  const auto& ao = a.desc().sorted_order();
  const auto& bo = b.desc().sorted_order();
  for (size_t i = 0; i < ao.size(); ++i) {
    const int c = av[ao[i]].compare(bv[bo[i]]);
    if (c != 0) return c;
  }
  return 0;
}

bool SameLabelNames(const Desc& a, const Desc& b) {
  return &a == &b || a.labels() == b.labels();
}

// Files samples into families as collectors send them.
class Gatherer final : public SampleSink {
 public:
  void Send(Sample s) override {
    // The number is taken before any check, so a rejected sample still uses one; errors are later
    // ordered by these numbers.
    const uint32_t seq = next_seq_++;
    Family* fam = Lookup(s.desc(), s.type());
    // Help is compared only when the sample comes from a descriptor other than the family's first;
    // samples of one descriptor share its help.
    if (fam->desc != &s.desc()) {
      if (fam->help() != s.desc().help()) {
        Record(seq, fmt::format("collected metric {} {} has help {} but should have {}",
                                s.desc().name(), SampleText(s), Quote(s.desc().help()),
                                Quote(fam->help())));
        return;
      }
    }
    if (fam->type != s.type()) {
      Record(seq, fmt::format("collected metric {} {} should be a {}", s.desc().name(),
                              SampleText(s), TypeWord(fam->type)));
      return;
    }
    fam->samples.push_back(std::move(s));
    // The pointer from Lookup points into families_, so its offset is the family's index in the
    // parallel seqs_.
    seqs_[fam - families_.data()].push_back(seq);
  }

  Gathered Finish() && {
    // Samples are sorted while families_ and seqs_ still line up by index; sorting families first
    // would pair them with the wrong arrival numbers.
    for (size_t f = 0; f < families_.size(); ++f) SortFamily(families_[f], seqs_[f]);
    std::sort(families_.begin(), families_.end(),
              [](const Family& a, const Family& b) { return a.name() < b.name(); });
    std::stable_sort(errors_.begin(), errors_.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    Gathered out;
    out.families = std::move(families_);
    out.errors.reserve(errors_.size());
    for (auto& e : errors_) out.errors.push_back(std::move(e.second));
    return out;
  }

 private:
  // The family of `d`'s name; the first sample of a name fixes its type.
  Family* Lookup(const Desc& d, ValueType type) {
    // Consecutive samples from one descriptor skip the hash lookup; the type argument is then
    // ignored, as it is for any existing family.
    if (&d == last_desc_) return &families_[last_index_];
    // The key views the first descriptor's name; the offered next free index is kept only when the
    // name is new.
    auto [it, inserted] = index_.try_emplace(d.name(), families_.size());
    if (inserted) {
      families_.push_back(Family{&d, type, {}});
      seqs_.emplace_back();
    }
    last_desc_ = &d;
    last_index_ = it->second;
    return &families_[it->second];
  }

  void Record(uint32_t seq, std::string msg) {
    errors_.emplace_back(seq, Error(std::move(msg), ErrorKind::kInvalid));
  }

  // Sorts by label values, keeping arrival order among equals so that the
  // later of two duplicates is the one reported and dropped.
  void SortFamily(Family& fam, std::vector<uint32_t>& seqs) {
    auto& samples = fam.samples;
    if (samples.size() < 2) return;
    // A permutation is sorted rather than the samples, so each position still maps to its arrival
    // number in seqs.
    std::vector<uint32_t> idx(samples.size());
    std::iota(idx.begin(), idx.end(), 0u);
    std::stable_sort(idx.begin(), idx.end(), [&](uint32_t a, uint32_t b) {
      return CompareLabels(samples[a], samples[b]) < 0;
    });
    std::vector<Sample> sorted;
    sorted.reserve(samples.size());
    for (size_t i = 0; i < idx.size(); ++i) {
      Sample& s = samples[idx[i]];
      // Only the last kept sample is compared: with x (arrival 3), y (5), x (9) and x ordered
      // before y, the order becomes 3, 9, 5, and the sample from arrival 9 is recorded and
      // dropped.
      if (!sorted.empty() && CompareLabels(sorted.back(), s) == 0 &&
          SameLabelNames(sorted.back().desc(), s.desc())) {
        Record(seqs[idx[i]],
               fmt::format("collected metric {} {{ {}}} was collected before with the same name "
                           "and label values",
                           Quote(fam.name()), SampleText(s)));
        continue;
      }
      sorted.push_back(std::move(s));
    }
    samples = std::move(sorted);
  }

  std::vector<Family> families_;
  std::vector<std::vector<uint32_t>> seqs_;  // arrival numbers, per family
  std::unordered_map<std::string_view, size_t> index_;
  const Desc* last_desc_ = nullptr;
  size_t last_index_ = 0;
  uint32_t next_seq_ = 0;
  std::vector<std::pair<uint32_t, Error>> errors_;
};

}  // namespace

void MetricsRegistry::Register(std::shared_ptr<Collector> collector) {
  std::scoped_lock lock(mu_);
  collectors_.push_back(std::move(collector));
}

Gathered MetricsRegistry::Gather() const {
  std::vector<std::shared_ptr<Collector>> collectors;
  {
    std::scoped_lock lock(mu_);
    // The list is copied under the lock and the collectors run without it, so a collector may call
    // Register during Collect; one registered then first runs in the next Gather.
    collectors = collectors_;
  }
  Gatherer g;
  for (const auto& c : collectors) c->Collect(g);
  return std::move(g).Finish();
}

std::string SampleText(const Sample& s) {
  std::string out;
  const auto& names = s.desc().labels();
  for (const uint8_t i : s.desc().sorted_order()) {
    out += "label { name: ";
    out += Quote(names[i]);
    out += " value: ";
    out += Quote(s.label_values()[i]);
    out += " } ";
  }
  out += TypeName(s.type());
  out += " { value: ";
  AppendValue(out, s.value());
  out += " }";
  return out;
}

std::string JoinErrors(const std::vector<Error>& errors) {
  // Two errors "a" and "b" give "2 error(s) occurred:\n* a\n* b"; an empty list gives the header
  // line alone.
  if (errors.size() == 1) return errors.front().message();
  std::string out = fmt::format("{} error(s) occurred:", errors.size());
  for (const Error& e : errors) {
    out += "\n* ";
    out += e.message();
  }
  return out;
}

}  // namespace telvorn::expo
