#pragma once

#include <memory>
#include <vector>

#include "kstat/nfsd.h"
#include "metrics/metrics.h"

// The NFS server's per-metric collectors: fourteen families, each read afresh
// from net/rpc/nfsd on every scrape. Without that file (no NFS server) they
// send nothing; so they do when the file breaks the reader's rules.
namespace telvorn::metrics {

using NFSdMetric = PerMetric<kstat::NFSdStats>;

// The fourteen collectors in registration order, one per row of the family
// table: NFSdReplyCacheHits, NFSdReplyCacheMisses, NFSdReplyCacheNoCache,
// NFSdFileHandlesStale, NFSdDiskBytesRead, NFSdDiskBytesWritten,
// NFSdServerThreads, NFSdReadAheadCacheSize, NFSdReadAheadCacheNotFound,
// NFSdNetworkPackets, NFSdNetworkConnections, NFSdRPCErrors, NFSdServerRPCs,
// NFSdRequests. It stands for NewNFSdReplyCacheHits and its siblings, and
// like them cannot fail.
std::vector<std::shared_ptr<NFSdMetric>> NewNFSdMetrics();

// Opens the shared /proc handle `nfsdFS` on first use; after a failure
// ("failed to open procfs: %w") the next call tries again. Thread-safe.
Result<const kstat::FS*> initNFSdFS();
bool nfsdFSReady();

}  // namespace telvorn::metrics
