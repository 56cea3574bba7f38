// The DRBD collector over a /proc/drbd holding the input.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "metrics/drbd_linux.h"
#include "temp_tree.h"

namespace {

// Sink that drops every sample, so only the collector's reading and parsing of the file is
// exercised.
class Discard : public telvorn::expo::SampleSink {
 public:
  void Send(telvorn::expo::Sample) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static telvorn::fuzz::TempTree tree;
  // Made once per process; the variable is set first so it is in place when NewDRBDCollector runs.
  static const auto collector = [] {
    ::setenv("TELVORN_PROCFS", (tree.root() + "/proc").c_str(), 1);
    return *telvorn::metrics::DRBDCollector::NewDRBDCollector();
  }();
  tree.Write("proc/drbd", std::string_view(reinterpret_cast<const char*>(data), size));
  Discard sink;
  (void)collector->Collect(sink);
  return 0;
}
