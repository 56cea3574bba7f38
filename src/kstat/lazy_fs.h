#pragma once

#include <atomic>
#include <mutex>
#include <optional>

#include "kstat/fs.h"

namespace telvorn::kstat {

// The lazily opened reader handle of a per-metric source: opened on the first
// scrape that needs it, kept for the life of the process, and tried again on
// the next scrape after a failed open. Safe when first scrapes overlap: one
// opens, the others wait for its result.
class LazyFS {
 public:
  enum class Kind { kProc, kSys };
  explicit LazyFS(Kind kind) : kind_(kind) {}

  // The view, or "failed to open procfs: %w" / "failed to open sysfs: %w".
  Result<const FS*> Get();

  bool ready() const { return ready_.load(std::memory_order_acquire); }

 private:
  const Kind kind_;
  std::mutex mu_;
  std::optional<FS> fs_;           // set once, under mu_, before ready_
  std::atomic<bool> ready_{false};
};

}  // namespace telvorn::kstat
