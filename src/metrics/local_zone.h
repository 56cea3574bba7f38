#pragma once

#include <ctime>
#include <string>

namespace telvorn::metrics {

// The local time zone, settled once per process: $TZ when set (a leading ":"
// dropped; an absolute path names a zone file, another name a zone of the
// time-zone database), else /etc/localtime. Empty, "UTC", or a zone that
// cannot be loaded all mean UTC.
class LocalZone {
 public:
  // The process's zone, settled on first use from the environment.
  static const LocalZone& Get();
  // The zone that a $TZ value names (nullptr: $TZ unset).
  explicit LocalZone(const char* tz);

  struct At {
    std::string abbreviation;
    long offset;  // seconds east of UTC
  };
  At Lookup(time_t t) const;

  bool utc() const { return utc_; }

 private:
  bool utc_ = true;
};

}  // namespace telvorn::metrics
