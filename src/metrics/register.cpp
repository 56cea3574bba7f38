/*
 * Registers the collectors of every metric area with the exporter registry, in the fixed order
 * below; some areas register nothing.
 */
#include "metrics/blocks.h"

namespace telvorn::metrics {

void RegisterCollectors(exporter::Registry& reg) {
  RegisterBcache(reg);
  RegisterCgroups(reg);
  RegisterDRBD(reg);
  RegisterFibreChannel(reg);
  RegisterInfiniBand(reg);
  RegisterIPVS(reg);
  RegisterNFS(reg);
  RegisterNFSd(reg);
  RegisterNTP(reg);
  RegisterTime(reg);
  RegisterTimex(reg);
  RegisterZoneinfo(reg);
}

}  // namespace telvorn::metrics
