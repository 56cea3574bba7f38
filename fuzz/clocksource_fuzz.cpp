// The clocksource reader over one clocksource whose available and current
// files hold the two pieces of the input (cut at the first NUL byte).
#include <cstdint>
#include <string>

#include "kstat/clocksource.h"
#include "temp_tree.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static telvorn::fuzz::TempTree tree;
  static const std::string dir = "sys/devices/system/clocksource/clocksource0/";
  const auto pieces = telvorn::fuzz::SplitInput(data, size, 2);
  tree.Write(dir + "available_clocksource", pieces[0]);
  tree.Write(dir + "current_clocksource", pieces[1]);
  static const auto sys = telvorn::kstat::FS::OpenSys(tree.root() + "/sys");
  const auto list = telvorn::kstat::ReadClockSources(*sys);
  if (list) (void)telvorn::kstat::ClockSourcesText(*list);
  return 0;
}
