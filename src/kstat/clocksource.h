#pragma once

#include <string>
#include <vector>

#include "kstat/fs.h"

namespace telvorn::kstat {

struct ClockSource {
  std::string name;                    // the directory name without "clocksource"
  std::vector<std::string> available;  // available_clocksource split at white space
  std::string current;                 // current_clocksource, trimmed
};

// The clocksources under devices/system/clocksource/clocksource[0-9]*, in byte
// order of their directory names. A missing directory gives an empty list; a
// file that cannot be read fails the whole list.
Result<std::vector<ClockSource>> ReadClockSources(const FS& sys);

// "[{0 [tsc hpet] tsc} {1 [] }]": the list the way debug records show it.
std::string ClockSourcesText(const std::vector<ClockSource>& list);

}  // namespace telvorn::kstat
