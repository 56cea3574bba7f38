#pragma once

#include <memory>
#include <vector>

#include "kstat/nfs.h"
#include "metrics/metrics.h"

// The NFS client's per-metric collectors: six families, each read afresh from
// net/rpc/nfs on every scrape. Without that file (no NFS client module) they
// send nothing; so they do when the file breaks the reader's rules.
namespace telvorn::metrics {

using NFSMetric = PerMetric<kstat::NFSStats>;

// The six collectors in registration order, one per row of the family table:
// NFSNetworkPackets, NFSNetworkConnections, NFSRPCOperations,
// NFSRPCRetransmissions, NFSRPCAuthRefreshes, NFSProcedures. It stands for
// NewNFSNetworkPackets and its siblings, and like them cannot fail.
std::vector<std::shared_ptr<NFSMetric>> NewNFSMetrics();

// Opens the shared /proc handle `nfsFS` on first use; after a failure
// ("failed to open procfs: %w") the next call tries again. Thread-safe.
Result<const kstat::FS*> initNFSFS();
bool nfsFSReady();

}  // namespace telvorn::metrics
