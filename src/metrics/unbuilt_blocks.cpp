#include "metrics/blocks.h"

// Blocks whose collectors are not built yet register nothing. Each area's own
// file takes its block over; remove its line here when it does.
namespace telvorn::metrics {

void RegisterCgroups(exporter::Registry&) {}

void RegisterDRBD(exporter::Registry&) {}

void RegisterIPVS(exporter::Registry&) {}

void RegisterZoneinfo(exporter::Registry&) {}

}  // namespace telvorn::metrics
