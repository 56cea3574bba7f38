/*
 * Registers one per-metric collector for each Fibre Channel family. On every scrape a collector
 * calls getFibreChannelHosts, which goes through the shared lazy sysfs handle and reads the whole
 * host class, then hands the hosts to that family's emitter. The info family sends one sample of 1
 * per host, with each attribute as a label; the counter families send one sample per host that has
 * a usable value. Registration chooses a family's labels by comparing its emitter with Info.
 */
#include <limits>
#include <string>
#include <vector>

#include "kstat/fibrechannel.h"
#include "kstat/lazy_fs.h"
#include "metrics/blocks.h"
#include "metrics/metrics.h"

// The Fibre Channel families: one collector per family, all served by
// PerMetric from the table below. Each family reads the whole class on its
// own.
namespace telvorn::metrics {

namespace {

using FibreChannelHosts = std::vector<kstat::FibreChannelHost>;
using Host = kstat::FibreChannelHost;
using Counters = kstat::FibreChannelCounters;
using FibreChannelMetric = PerMetric<FibreChannelHosts>;

// fibreChannelFSReady is fibreChannelFS.ready().
kstat::LazyFS fibreChannelFS{kstat::LazyFS::Kind::kSys};

// Returns whatever the shared handle's Get yields, an error included; no other state is kept here.
Result<const kstat::FS*> initFibreChannelFS() { return fibreChannelFS.Get(); }

// A failure to get the handle is passed on unchanged; otherwise the hosts come from a fresh read
// of the class.
Result<FibreChannelHosts> getFibreChannelHosts() {
  auto fs = initFibreChannelFS();
  if (!fs) return std::unexpected(fs.error());
  return kstat::ReadFibreChannelClass(**fs);
}

// The order of the values must match kInfoLabels. A host with no speed attribute gets "" as its
// speed label rather than losing its sample.
void Info(const baseMetrics& m, const FibreChannelHosts& hosts, SampleSink& ch) {
  for (const Host& h : hosts) {
    m.collect(ch,
              {h.name, h.speed.value_or(""), h.port_state.value_or(""), h.port_type.value_or(""),
               h.port_id.value_or(""), h.port_name.value_or(""), h.fabric_name.value_or(""),
               h.symbolic_name.value_or(""), h.supported_classes.value_or(""),
               h.supported_speeds.value_or(""), h.dev_loss_tmo.value_or("")},
              1);
  }
}

// All ones is what a driver reports for a counter it does not keep.
template <auto Field>
void Counter(const baseMetrics& m, const FibreChannelHosts& hosts, SampleSink& ch) {
  for (const Host& h : hosts) {
    // Field is a pointer to a member of the host's counter block, so one template serves every
    // counter row.
    const std::optional<uint64_t>& v = h.counters.*Field;
    // A host whose counter is absent or all ones sends nothing for this family, instead of a zero.
    if (v && *v != std::numeric_limits<uint64_t>::max()) {
      m.collectCounter(ch, {h.name}, static_cast<double>(*v));
    }
  }
}

// One row of kFamilies; emit is the callback the per-metric collector runs on the hosts it has
// read.
struct Family {
  const char* type;  // the family's type; its constructor is New<type>
  const char* name;  // after "node_fibrechannel_"
  const char* help;
  FibreChannelMetric::Emitter emit;
};

// In registration order.
const Family kFamilies[] = {
    {"FibreChannelInfo", "info",
     "Non-numeric data from /sys/class/fc_host/<host>, value is always 1.", Info},
    {"FibreChannelDumpedFrames", "dumped_frames_total", "Number of dumped frames",
     Counter<&Counters::dumped_frames>},
    {"FibreChannelLossOfSignal", "loss_of_signal_total", "Number of times signal has been lost",
     Counter<&Counters::loss_of_signal_count>},
    {"FibreChannelLossOfSync", "loss_of_sync_total",
     "Number of failures on either bit or transmission word boundaries",
     Counter<&Counters::loss_of_sync_count>},
    {"FibreChannelRxFrames", "rx_frames_total", "Number of frames received",
     Counter<&Counters::rx_frames>},
    {"FibreChannelErrorFrames", "error_frames_total", "Number of errors in frames",
     Counter<&Counters::error_frames>},
    {"FibreChannelInvalidTxWords", "invalid_tx_words_total",
     "Number of invalid words transmitted by host port", Counter<&Counters::invalid_tx_word_count>},
    {"FibreChannelSecondsSinceLastReset", "seconds_since_last_reset_total",
     "Number of seconds since last host port reset", Counter<&Counters::seconds_since_last_reset>},
    {"FibreChannelTxWords", "tx_words_total", "Number of words transmitted by host port",
     Counter<&Counters::tx_words>},
    {"FibreChannelInvalidCRC", "invalid_crc_total", "Invalid Cyclic Redundancy Check count",
     Counter<&Counters::invalid_crc_count>},
    {"FibreChannelNos", "nos_total",
     "Number Not_Operational Primitive Sequence received by host port",
     Counter<&Counters::nos_count>},
    {"FibreChannelFcpPacketAborts", "fcp_packet_aborts_total", "Number of aborted packets",
     Counter<&Counters::fcp_packet_aborts>},
    {"FibreChannelRxWords", "rx_words_total", "Number of words received by host port",
     Counter<&Counters::rx_words>},
    {"FibreChannelTxFrames", "tx_frames_total", "Number of frames transmitted by host port",
     Counter<&Counters::tx_frames>},
    {"FibreChannelLinkFailure", "link_failure_total",
     "Number of times the host port link has failed", Counter<&Counters::link_failure_count>},
};

// Its order matches the value list built in Info, label by label.
const std::vector<std::string> kInfoLabels = {
    "fc_host",     "speed",       "port_state",    "port_type",         "port_id",
    "port_name",   "fabric_name", "symbolic_name", "supported_classes", "supported_speeds",
    "dev_loss_tmo"};

}  // namespace

// Collectors are registered in table order. Only the row whose emitter is Info gets the eleven
// info labels; every other row gets "fc_host" alone.
void RegisterFibreChannel(exporter::Registry& reg) {
  for (const Family& f : kFamilies) {
    std::vector<std::string> labels =
        f.emit == Info ? kInfoLabels : std::vector<std::string>{"fc_host"};
    reg.Register(NewPerMetric("fibrechannel", f.name, f.help, std::move(labels),
                              getFibreChannelHosts, f.emit));
  }
}

}  // namespace telvorn::metrics
