#include "metrics/blocks.h"

// Blocks whose collectors are not built yet register nothing. Each area's own
// file takes its block over; remove its line here when it does.
namespace telvorn::metrics {

void RegisterInfiniBand(exporter::Registry&) {}

void RegisterNFS(exporter::Registry&) {}

void RegisterNFSd(exporter::Registry&) {}

}  // namespace telvorn::metrics
