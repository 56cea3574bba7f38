/*
 * Decides once whether the process's local zone can be loaded and, if so, answers abbreviation and
 * offset lookups through the C library's localtime_r; otherwise every lookup answers "UTC" with
 * offset 0. The check only tests that the zone file is readable, so any readable file counts as
 * loadable.
 */
#include "metrics/local_zone.h"

#include <unistd.h>

#include <cstdlib>
#include <string_view>

namespace telvorn::metrics {

namespace {

bool Readable(const std::string& path) { return ::access(path.c_str(), R_OK) == 0; }

// Whether the zone that $TZ (or its absence) names can be loaded.
bool ZoneLoadable(const char* tz) {
  if (tz == nullptr) return Readable("/etc/localtime");
  std::string_view name(tz);
  if (!name.empty() && name.front() == ':') name.remove_prefix(1);
  if (name.empty() || name == "UTC") return false;
  if (name.front() == '/') return Readable(std::string(name));
  // A relative name containing ".." is refused, so "../etc/x" settles on UTC rather than reading
  // outside the zone directory.
  if (name.find("..") != std::string_view::npos) return false;
  const char* dir = std::getenv("TZDIR");
  std::string base = (dir != nullptr && *dir != '\0') ? dir : "/usr/share/zoneinfo";
  return Readable(base + "/" + std::string(name));
}

}  // namespace

LocalZone::LocalZone(const char* tz) {
  utc_ = !ZoneLoadable(tz);
  // tzset makes the C library take up $TZ now, before Lookup's localtime_r calls depend on it.
  if (!utc_) tzset();
}

const LocalZone& LocalZone::Get() {
  static const LocalZone zone(std::getenv("TZ"));
  return zone;
}

LocalZone::At LocalZone::Lookup(time_t t) const {
  if (utc_) return {"UTC", 0};
  std::tm tm{};
  if (localtime_r(&t, &tm) == nullptr || tm.tm_zone == nullptr) return {"UTC", 0};
  return {tm.tm_zone, tm.tm_gmtoff};
}

}  // namespace telvorn::metrics
