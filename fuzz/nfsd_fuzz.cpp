// The NFS server reader over net/rpc/nfsd holding the input.
#include <cstdint>
#include <string_view>

#include "kstat/nfsd.h"
#include "temp_tree.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static telvorn::fuzz::TempTree tree;
  tree.Write("proc/net/rpc/nfsd", std::string_view(reinterpret_cast<const char*>(data), size));
  static const auto proc = telvorn::kstat::FS::OpenProc(tree.root() + "/proc");
  (void)telvorn::kstat::ReadNFSdStats(*proc);
  return 0;
}
