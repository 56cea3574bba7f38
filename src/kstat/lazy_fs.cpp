/*
 * Opens the proc or sys reader once. After a successful open, callers take a lock-free fast path;
 * before that, double-checked locking lets only one caller do the open. A failed open leaves
 * ready_ false.
 */
#include "kstat/lazy_fs.h"

namespace telvorn::kstat {

Result<const FS*> LazyFS::Get() {
  if (ready_.load(std::memory_order_acquire)) return &*fs_;
  std::scoped_lock lock(mu_);
  if (ready_.load(std::memory_order_relaxed)) return &*fs_;
  auto opened = kind_ == Kind::kProc ? FS::OpenProc(ProcRoot()) : FS::OpenSys(SysRoot());
  if (!opened) {
    const char* what = kind_ == Kind::kProc ? "failed to open procfs: " : "failed to open sysfs: ";
    return std::unexpected(Error::Wrap(what + opened.error().message(), opened.error()));
  }
  fs_.emplace(std::move(*opened));
  ready_.store(true, std::memory_order_release);
  return &*fs_;
}

}  // namespace telvorn::kstat
