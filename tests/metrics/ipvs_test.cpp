/*
 * Tests processIPVSBackends, which groups backend entries by the values of the chosen labels. It
 * sums active and inactive connections and weights per group, and returns a status map and a
 * labels map under the same keys. Backend builds an entry from hex address:port text. FWM entries
 * get no local address and carry a mark instead.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "metrics/ipvs_linux.h"

namespace telvorn::metrics {
namespace {

kstat::IPVSBackendStatus Backend(std::string proto, std::string remote, uint64_t active,
                                 uint64_t inactive, uint64_t weight, std::string mark = "") {
  const std::string service = proto == "FWM" ? "" : "0A000001:0050";
  kstat::IPVSBackendStatus b;
  if (!service.empty()) {
    auto local = kstat::ParseIPPort(service);
    b.LocalAddress = local->first;
    b.LocalPort = local->second;
  }
  auto r = kstat::ParseIPPort(remote);
  b.RemoteAddress = r->first;
  b.RemotePort = r->second;
  b.Proto = std::move(proto);
  b.LocalMark = std::move(mark);
  b.ActiveConn = active;
  b.InactConn = inactive;
  b.Weight = weight;
  return b;
}

TEST(IPVS, BackendsSummedPerLabelSet) {
  const std::vector<kstat::IPVSBackendStatus> list = {
      Backend("TCP", "0A000002:1F90", 1, 2, 3),
      Backend("TCP", "0A000003:1F90", 10, 20, 30),
      Backend("TCP", "0A000002:1F90", 100, 200, 300),  // same labels as the first
      Backend("UDP", "0A000002:1F90", 5, 5, 5),
      Backend("FWM", "0A000002:1F90", 7, 8, 9, "00000001"),
  };
  // The key is the label values joined by '-', so empty values leave adjacent or trailing dashes.
  // The first and third entries share a key: 1+100=101, 2+200=202 and 3+300=303.
  const ipvsBackendSums got = processIPVSBackends(list, ipvsBackendLabels);
  // Five entries, two of them sharing labels, give four keys.
  ASSERT_EQ(got.status.size(), 4u);
  ASSERT_EQ(got.labels.size(), 4u);

  const std::string tcp = "10.0.0.1-80-10.0.0.2-8080-TCP-";
  ASSERT_TRUE(got.status.contains(tcp));
  EXPECT_EQ(got.status.at(tcp).ActiveConn, 101u);
  EXPECT_EQ(got.status.at(tcp).InactConn, 202u);
  EXPECT_EQ(got.status.at(tcp).Weight, 303u);
  EXPECT_EQ(got.labels.at(tcp),
            (std::vector<std::string>{"10.0.0.1", "80", "10.0.0.2", "8080", "TCP", ""}));

  // An FWM entry has an empty local address and local port 0.
  const std::string fwm = "-0-10.0.0.2-8080-FWM-00000001";
  ASSERT_TRUE(got.labels.contains(fwm));
  EXPECT_EQ(got.labels.at(fwm),
            (std::vector<std::string>{"", "0", "10.0.0.2", "8080", "FWM", "00000001"}));
  EXPECT_EQ(got.status.at(fwm).Weight, 9u);
}

TEST(IPVS, UnknownLabelNameIsEmpty) {
  // A name outside the known labels gives an empty value.
  const std::vector<std::string> names = {"proto", "no_such_label"};
  const ipvsBackendSums got =
      processIPVSBackends(std::vector{Backend("UDP", "0A000002:1F90", 1, 1, 1)}, names);
  ASSERT_EQ(got.labels.size(), 1u);
  EXPECT_EQ(got.labels.begin()->second, (std::vector<std::string>{"UDP", ""}));
}

}  // namespace
}  // namespace telvorn::metrics
