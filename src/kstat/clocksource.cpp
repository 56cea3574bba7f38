/*
 * Lists the numbered clocksource directories under sysfs, reads each one's available and current
 * attributes into a ClockSource, and renders such a list as text.
 */
#include "kstat/clocksource.h"

#include "utils/parse.h"

namespace telvorn::kstat {

Result<std::vector<ClockSource>> ReadClockSources(const FS& sys) {
  const std::string dir = sys.Path("devices/system/clocksource");
  auto names = ListDir(dir, [](std::string_view n) {
    // "clocksource" is 11 characters, so this keeps "clocksource0" or "clocksource12" and drops
    // "clocksource" and "clocksourcex"; n.substr(11) below then gives "0" or "12".
    return n.size() > 11 && n.starts_with("clocksource") && n[11] >= '0' && n[11] <= '9';
  });
  if (!names) {
    // Having no clocksource directory at all is a normal empty result; any other listing error is
    // passed on.
    if (names.error().Is(ErrorKind::kNotExist)) return std::vector<ClockSource>{};
    return std::unexpected(names.error());
  }
  std::vector<ClockSource> out;
  out.reserve(names->size());
  for (const std::string& n : *names) {
    const std::string base = dir + "/" + n + "/";
    auto available = ReadSysAttr(base + "available_clocksource");
    if (!available) return std::unexpected(available.error());
    auto current = ReadSysAttr(base + "current_clocksource");
    if (!current) return std::unexpected(current.error());
    ClockSource cs{n.substr(11), {}, std::move(*current)};
    for (const std::string_view f : Fields(*available)) cs.available.emplace_back(f);
    out.push_back(std::move(cs));
  }
  return out;
}

std::string ClockSourcesText(const std::vector<ClockSource>& list) {
  // An empty list gives "[]".
  std::string s = "[";
  for (size_t i = 0; i < list.size(); ++i) {
    if (i > 0) s += ' ';
    s += '{';
    s += list[i].name;
    s += " [";
    for (size_t j = 0; j < list[i].available.size(); ++j) {
      if (j > 0) s += ' ';
      s += list[i].available[j];
    }
    s += "] ";
    s += list[i].current;
    s += '}';
  }
  s += ']';
  return s;
}

}  // namespace telvorn::kstat
