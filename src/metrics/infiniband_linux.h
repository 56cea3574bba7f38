#pragma once

#include <memory>
#include <span>
#include <string_view>

#include "kstat/infiniband.h"
#include "kstat/lazy_fs.h"
#include "metrics/metrics.h"

// The InfiniBand families: one per-metric collector per row of the family
// table, each reading the whole class afresh on every scrape.
namespace telvorn::metrics {

// The sysfs handle shared by every InfiniBand family; opened by the first
// scrape that needs it, tried again after a failed open.
extern kstat::LazyFS infiniBandFS;
// "failed to open sysfs: %w" when the handle cannot be opened.
Status initInfiniBandFS();

using InfiniBandMetric = PerMetric<kstat::InfiniBandClass>;

// One row of the family table.
struct InfiniBandFamily {
  std::string_view type;  // the family's type name; built by New<type>
  std::string_view name;  // after "node_infiniband_"
  std::string_view help;
  bool info;  // labels device, board_id, firmware_version, hca_type; else device, port
  InfiniBandMetric::Emitter emit;
};

// The 34 families in registration order.
std::span<const InfiniBandFamily> InfiniBandFamilies();

// The collector of one row; cannot fail.
std::shared_ptr<InfiniBandMetric> NewInfiniBandMetric(const InfiniBandFamily& family);

}  // namespace telvorn::metrics
