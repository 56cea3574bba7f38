#pragma once

#include "exporter/registry.h"

// The twelve registration blocks, one per collector area. Each constructs its
// collectors and appends them to the Registry; RegisterCollectors runs them in
// their fixed order.
namespace telvorn::metrics {

void RegisterBcache(exporter::Registry& reg);
void RegisterCgroups(exporter::Registry& reg);
void RegisterDRBD(exporter::Registry& reg);
void RegisterFibreChannel(exporter::Registry& reg);
void RegisterInfiniBand(exporter::Registry& reg);
void RegisterIPVS(exporter::Registry& reg);
void RegisterNFS(exporter::Registry& reg);
void RegisterNFSd(exporter::Registry& reg);
void RegisterNTP(exporter::Registry& reg);
void RegisterTime(exporter::Registry& reg);
void RegisterTimex(exporter::Registry& reg);
void RegisterZoneinfo(exporter::Registry& reg);

// Runs the twelve blocks in order. Called once at process start, before the
// command line is read.
void RegisterCollectors(exporter::Registry& reg);

}  // namespace telvorn::metrics
