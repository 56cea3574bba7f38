// The parsers of net/ip_vs_stats, net/ip_vs and its address form, all on the
// same text; every parsed address is printed back.
#include <cstdint>
#include <string_view>

#include "kstat/ipvs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)telvorn::kstat::ParseIPVSStats(text);
  if (const auto backends = telvorn::kstat::ParseIPVSBackendStatus(text)) {
    for (const auto& b : *backends) {
      (void)b.LocalAddress.String();
      (void)b.RemoteAddress.String();
    }
  }
  if (const auto ip = telvorn::kstat::ParseIPPort(text)) (void)ip->first.String();
  return 0;
}
