// The NFS client reader over net/rpc/nfs holding the input.
#include <cstdint>
#include <string_view>

#include "kstat/nfs.h"
#include "temp_tree.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static telvorn::fuzz::TempTree tree;
  tree.Write("proc/net/rpc/nfs", std::string_view(reinterpret_cast<const char*>(data), size));
  static const auto proc = telvorn::kstat::FS::OpenProc(tree.root() + "/proc");
  (void)telvorn::kstat::ReadNFSStats(*proc);
  return 0;
}
