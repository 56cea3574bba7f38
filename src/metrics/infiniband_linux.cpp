/*
 * Builds the InfiniBand families as per-metric collectors from a 34-row table and registers them
 * in table order. On each scrape a collector calls readInfiniBandClass, which gets the shared
 * sysfs handle and reads the class of devices, then calls the row's emitter. The info emitter
 * sends one sample per device; every other emitter walks every port of every device through
 * forEachPort. Those samples are labelled with the device name and the port number as a decimal
 * string. The info flag of a row decides which of the two label sets its collector is built with.
 */
#include "metrics/infiniband_linux.h"

#include <string>

#include "metrics/blocks.h"

namespace telvorn::metrics {

// Declared in the header so it can be reached from outside this file; every family in this file
// reads through this one handle.
kstat::LazyFS infiniBandFS{kstat::LazyFS::Kind::kSys};

// Reduces the handle result to a plain status: the error is forwarded and the pointer is dropped.
Status initInfiniBandFS() {
  auto fs = infiniBandFS.Get();
  if (!fs) return std::unexpected(fs.error());
  return {};
}

namespace {

using kstat::IBCounter;
using kstat::InfiniBandClass;

// Every family reads the whole class by itself: nothing is shared between
// families or kept between scrapes.
Result<InfiniBandClass> readInfiniBandClass() {
  // The handle is checked first, so the unchecked dereference of Get on the next line relies on
  // the call made here having just succeeded.
  if (auto st = initInfiniBandFS(); !st) return std::unexpected(st.error());
  return kstat::ReadInfiniBandClass(**infiniBandFS.Get());
}

// One sample per device, always 1. The order of the four values must match the info label list in
// NewInfiniBandMetric.
void emitInfo(const baseMetrics& m, const InfiniBandClass& ib, SampleSink& ch) {
  for (const kstat::InfiniBandDevice& dev : ib) {
    m.collect(ch, {dev.name, dev.board_id, dev.firmware_version, dev.hca_type}, 1);
  }
}

// Devices are visited in class order and then each device's ports in order; a device with no ports
// yields no calls.
template <typename Fn>
void forEachPort(const InfiniBandClass& ib, Fn&& fn) {
  for (const kstat::InfiniBandDevice& dev : ib) {
    for (const kstat::InfiniBandPort& port : dev.ports) fn(dev.name, port);
  }
}

// The state number is sent as a gauge unchanged, so a port in state 4, which the help text calls
// active, sends 4.
void emitStateID(const baseMetrics& m, const InfiniBandClass& ib, SampleSink& ch) {
  forEachPort(ib, [&](const std::string& dev, const kstat::InfiniBandPort& p) {
    m.collect(ch, {dev, std::to_string(p.port)}, static_cast<double>(p.state_id));
  });
}

// Same shape as emitStateID, using the physical state number, e.g. 5 for link up per the help
// text.
void emitPhysicalStateID(const baseMetrics& m, const InfiniBandClass& ib, SampleSink& ch) {
  forEachPort(ib, [&](const std::string& dev, const kstat::InfiniBandPort& p) {
    m.collect(ch, {dev, std::to_string(p.port)}, static_cast<double>(p.phys_state_id));
  });
}

// The port's rate field is sent as a gauge after conversion to double.
void emitRate(const baseMetrics& m, const InfiniBandClass& ib, SampleSink& ch) {
  forEachPort(ib, [&](const std::string& dev, const kstat::InfiniBandPort& p) {
    m.collect(ch, {dev, std::to_string(p.port)}, static_cast<double>(p.rate));
  });
}

// A port without the counter has no sample of its family.
template <IBCounter C>
void emitCounter(const baseMetrics& m, const InfiniBandClass& ib, SampleSink& ch) {
  forEachPort(ib, [&](const std::string& dev, const kstat::InfiniBandPort& p) {
    // has is checked before get, so get is only called for counters the port reports.
    if (p.counters.has(C)) {
      // Sent as a counter sample, unlike the gauges above, with the same device and port labels.
      m.collectCounter(ch, {dev, std::to_string(p.port)}, static_cast<double>(p.counters.get(C)));
    }
  });
}

// The second member is the suffix of the family name; info is true only in the first row, so only
// InfiniBandInfo uses the device description labels.
constexpr InfiniBandFamily kFamilies[] = {
    {"InfiniBandInfo", "info",
     "Non-numeric data from /sys/class/infiniband/<device>, value is always 1.", true, emitInfo},
    {"InfiniBandStateID", "state_id",
     "State of the InfiniBand port (0: no change, 1: down, 2: init, 3: armed, 4: active, 5: act "
     "defer)",
     false, emitStateID},
    {"InfiniBandPhysicalStateID", "physical_state_id",
     "Physical state of the InfiniBand port (0: no change, 1: sleep, 2: polling, 3: disable, 4: "
     "shift, 5: link up, 6: link error recover, 7: phytest)",
     false, emitPhysicalStateID},
    {"InfiniBandRateBytes", "rate_bytes_per_second", "Maximum signal transfer rate", false,
     emitRate},
    {"InfiniBandLegacyMulticastPacketsReceived", "legacy_multicast_packets_received_total",
     "Number of multicast packets received", false,
     emitCounter<IBCounter::kLegacyMulticastRcvPackets>},
    {"InfiniBandLegacyMulticastPacketsTransmitted", "legacy_multicast_packets_transmitted_total",
     "Number of multicast packets transmitted", false,
     emitCounter<IBCounter::kLegacyMulticastXmitPackets>},
    {"InfiniBandLegacyDataReceived", "legacy_data_received_bytes_total",
     "Number of data octets received on all links", false,
     emitCounter<IBCounter::kLegacyRcvData64>},
    {"InfiniBandLegacyPacketsReceived", "legacy_packets_received_total",
     "Number of data packets received on all links", false,
     emitCounter<IBCounter::kLegacyRcvPackets64>},
    {"InfiniBandLegacyUnicastPacketsReceived", "legacy_unicast_packets_received_total",
     "Number of unicast packets received", false, emitCounter<IBCounter::kLegacyUnicastRcvPackets>},
    {"InfiniBandLegacyUnicastPacketsTransmitted", "legacy_unicast_packets_transmitted_total",
     "Number of unicast packets transmitted", false,
     emitCounter<IBCounter::kLegacyUnicastXmitPackets>},
    {"InfiniBandLegacyDataTransmitted", "legacy_data_transmitted_bytes_total",
     "Number of data octets transmitted on all links", false,
     emitCounter<IBCounter::kLegacyXmitData64>},
    {"InfiniBandLegacyPacketsTransmitted", "legacy_packets_transmitted_total",
     "Number of data packets transmitted on all links", false,
     emitCounter<IBCounter::kLegacyXmitPackets64>},
    {"InfiniBandExcessiveBufferOverrunErrors", "excessive_buffer_overrun_errors_total",
     "Number of times that OverrunErrors consecutive flow control update periods occurred, each "
     "having at least one overrun error.",
     false, emitCounter<IBCounter::kExcessiveBufferOverrunErrors>},
    {"InfiniBandLinkDowned", "link_downed_total",
     "Number of times the link failed to recover from an error state and went down", false,
     emitCounter<IBCounter::kLinkDowned>},
    {"InfiniBandLinkErrorRecovery", "link_error_recovery_total",
     "Number of times the link successfully recovered from an error state", false,
     emitCounter<IBCounter::kLinkErrorRecovery>},
    {"InfiniBandLocalLinkIntegrityErrors", "local_link_integrity_errors_total",
     "Number of times that the count of local physical errors exceeded the threshold specified by "
     "LocalPhyErrors.",
     false, emitCounter<IBCounter::kLocalLinkIntegrityErrors>},
    {"InfiniBandMulticastPacketsReceived", "multicast_packets_received_total",
     "Number of multicast packets received (including errors)", false,
     emitCounter<IBCounter::kMulticastRcvPackets>},
    {"InfiniBandMulticastPacketsTransmitted", "multicast_packets_transmitted_total",
     "Number of multicast packets transmitted (including errors)", false,
     emitCounter<IBCounter::kMulticastXmitPackets>},
    {"InfiniBandPortConstraintErrorsReceived", "port_constraint_errors_received_total",
     "Number of packets received on the switch physical port that are discarded", false,
     emitCounter<IBCounter::kPortRcvConstraintErrors>},
    {"InfiniBandPortConstraintErrorsTransmitted", "port_constraint_errors_transmitted_total",
     "Number of packets not transmitted from the switch physical port", false,
     emitCounter<IBCounter::kPortXmitConstraintErrors>},
    {"InfiniBandPortDataReceived", "port_data_received_bytes_total",
     "Number of data octets received on all links", false, emitCounter<IBCounter::kPortRcvData>},
    {"InfiniBandPortDataTransmitted", "port_data_transmitted_bytes_total",
     "Number of data octets transmitted on all links", false,
     emitCounter<IBCounter::kPortXmitData>},
    {"InfiniBandPortDiscardsReceived", "port_discards_received_total",
     "Number of inbound packets discarded by the port because the port is down or congested", false,
     emitCounter<IBCounter::kPortRcvDiscards>},
    {"InfiniBandPortDiscardsTransmitted", "port_discards_transmitted_total",
     "Number of outbound packets discarded by the port because the port is down or congested",
     false, emitCounter<IBCounter::kPortXmitDiscards>},
    {"InfiniBandPortErrorsReceived", "port_errors_received_total",
     "Number of packets containing an error that were received on this port", false,
     emitCounter<IBCounter::kPortRcvErrors>},
    {"InfiniBandPortPacketsReceived", "port_packets_received_total",
     "Number of packets received on all VLs by this port (including errors)", false,
     emitCounter<IBCounter::kPortRcvPackets>},
    {"InfiniBandPortPacketsTransmitted", "port_packets_transmitted_total",
     "Number of packets transmitted on all VLs from this port (including errors)", false,
     emitCounter<IBCounter::kPortXmitPackets>},
    {"InfiniBandPortTransmitWait", "port_transmit_wait_total",
     "Number of ticks during which the port had data to transmit but no data was sent during the "
     "entire tick",
     false, emitCounter<IBCounter::kPortXmitWait>},
    {"InfiniBandUnicastPacketsReceived", "unicast_packets_received_total",
     "Number of unicast packets received (including errors)", false,
     emitCounter<IBCounter::kUnicastRcvPackets>},
    {"InfiniBandUnicastPacketsTransmitted", "unicast_packets_transmitted_total",
     "Number of unicast packets transmitted (including errors)", false,
     emitCounter<IBCounter::kUnicastXmitPackets>},
    {"InfiniBandPortReceiveRemotePhysicalErrors", "port_receive_remote_physical_errors_total",
     "Number of packets marked with the EBP (End of Bad Packet) delimiter received on the port.",
     false, emitCounter<IBCounter::kPortRcvRemotePhysicalErrors>},
    {"InfiniBandPortReceiveSwitchRelayErrors", "port_receive_switch_relay_errors_total",
     "Number of packets that could not be forwarded by the switch.", false,
     emitCounter<IBCounter::kPortRcvSwitchRelayErrors>},
    {"InfiniBandSymbolError", "symbol_error_total",
     "Number of minor link errors detected on one or more physical lanes.", false,
     emitCounter<IBCounter::kSymbolError>},
    {"InfiniBandVL15Dropped", "vl15_dropped_total",
     "Number of incoming VL15 packets dropped due to resource limitations.", false,
     emitCounter<IBCounter::kVL15Dropped>},
};

// Keeps the table in step with the count given in the header; adding or removing a row fails to
// compile until both are updated.
static_assert(std::size(kFamilies) == 34);

}  // namespace

// A view over the static table, so it stays valid for the whole program.
std::span<const InfiniBandFamily> InfiniBandFamilies() { return kFamilies; }

// Every row gets readInfiniBandClass as its reader. An info row gets four labels and any other row
// gets "device" and "port", e.g. the state_id row yields labels {"device", "port"}.
std::shared_ptr<InfiniBandMetric> NewInfiniBandMetric(const InfiniBandFamily& family) {
  std::vector<std::string> labels =
      family.info ? std::vector<std::string>{"device", "board_id", "firmware_version", "hca_type"}
                  : std::vector<std::string>{"device", "port"};
  return NewPerMetric("infiniband", family.name, family.help, std::move(labels),
                      readInfiniBandClass, family.emit);
}

// Registers one collector per table row, 34 in all, in table order.
void RegisterInfiniBand(exporter::Registry& reg) {
  for (const InfiniBandFamily& family : kFamilies) reg.Register(NewInfiniBandMetric(family));
}

}  // namespace telvorn::metrics
