/*
 * Checks the IPVS readers against hand-made text. ParseIPPort turns the kernel's hexadecimal
 * "address:port" form into an address and a port. ParseIPVSStats reads the totals text, and
 * ParseIPVSBackendStatus turns the service listing into one record per backend. Every rejected
 * input must carry ErrorKind::kParse. The last case points both file readers at an empty temporary
 * /proc root and expects kNotExist.
 */
#include "kstat/ipvs.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

namespace telvorn::kstat {
namespace {

// The accepted rows use two shapes. One is 8 hex digits, a colon and 4 hex digits (13 characters).
// The other is a bracketed IPv6 address written as eight 4-digit groups, then a colon and 4 digits
// (46 characters). Each rejected row breaks one of these by length, bracket, sign, prefix or a
// non-hex character.
TEST(IPVS, AddressAndPortForms) {
  const struct {
    const char* in;
    const char* address;  // nullptr: rejected
    uint16_t port;
  } cases[] = {
      {"0A000001:0050", "10.0.0.1", 80},
      {"C0A8321A:0cea", "192.168.50.26", 3306},
      {"[2001:0db8:0000:0000:0000:0000:0000:0010]:0050", "2001:db8::10", 80},
      {"[0000:0000:0000:0000:0000:0000:0000:0001]:FFFF", "::1", 65535},
      {"0A00001:0050", nullptr, 0},                                     // 12 characters
      {"0A0000010:050", nullptr, 0},                                    // colon misplaced
      {"0G000001:0050", nullptr, 0},                                    // not hexadecimal
      {"+A000001:0050", nullptr, 0},                                    // sign in a byte
      {"0A000001:+050", nullptr, 0},                                    // sign in the port
      {"0A000001:0x50", nullptr, 0},                                    // prefix in the port
      {"[2001:0db8:0000:0000:0000:0000:0000:001g]:0050", nullptr, 0},   // bad IPv6
      {"(2001:0db8:0000:0000:0000:0000:0000:0010]:0050", nullptr, 0},   // no bracket
      {"[2001:0db8:0000:0000:0000:0000:0000:0010]:00500", nullptr, 0},  // 47 characters
      {"", nullptr, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto got = ParseIPPort(c.in);
    // A nullptr address marks a row that must fail; its port is not checked.
    if (c.address == nullptr) {
      ASSERT_FALSE(got);
      EXPECT_TRUE(got.error().Is(ErrorKind::kParse));
      continue;
    }
    ASSERT_TRUE(got) << got.error().message();
    // IPv6 results are compared in compressed form, so 2001:0db8:...:0010 must print as
    // 2001:db8::10.
    EXPECT_EQ(got->first.String(), c.address);
    EXPECT_EQ(got->second, c.port);
  }
}

// The first two lines are headers and the third holds five hexadecimal counters. They are in the
// order connections, incoming packets, outgoing packets, incoming bytes, outgoing bytes, as the
// checks on cases[0] below trace.
TEST(IPVS, TotalsAreTheThirdLineInHexadecimal) {
  const std::string head = "   Total Incoming\n   Conns  Packets\n";
  const struct {
    std::string in;
    bool ok;
  } cases[] = {
      {head + "  23B4A0 1F0BA8B3 0 B49E1ADD44 ffffffffffffffff\n\n rates\n", true},
      {head + "1 2 3 4 5\n", true},   // three line ends: the fourth piece is empty
      {head + "1 2 3 4 5", false},    // only two line ends
      {head + "1 2 3 4\n\n", false},  // four fields
      {head + "1 2 3 4 5 6\n\n", false},
      {head + "1 2 3 4 0x5\n\n", false},
      {head + "1 2 3 4 -5\n\n", false},
      {head + "1 2 3 4 10000000000000000\n\n", false},  // over 64 bits
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto got = ParseIPVSStats(c.in);
    ASSERT_EQ(got.has_value(), c.ok);
    if (!c.ok) {
      EXPECT_TRUE(got.error().Is(ErrorKind::kParse));
    }
  }
  // cases[0] is parsed again to check its values. Its 16-digit ffffffffffffffff must reach
  // UINT64_MAX, while the 17-digit row above must fail as over 64 bits.
  auto first = ParseIPVSStats(cases[0].in);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->Connections, 0x23B4A0u);
  EXPECT_EQ(first->IncomingPackets, 0x1F0BA8B3u);
  EXPECT_EQ(first->OutgoingPackets, 0u);
  EXPECT_EQ(first->IncomingBytes, 0xB49E1ADD44u);
  EXPECT_EQ(first->OutgoingBytes, UINT64_MAX);
}

constexpr const char* kHeader =
    "IP Virtual Server version 1.2.1 (size=4096)\n"
    "Prot LocalAddress:Port Scheduler Flags\n"
    "  -> RemoteAddress:Port Forward Weight ActiveConn InActConn\n";

TEST(IPVS, BackendsCarryTheServiceAboveThem) {
  // Each "  ->" line belongs to the nearest service line above it. The FWM service carries a mark
  // in place of address:port, so its record has an empty address, port 0 and LocalMark "00000001".
  // The blank line and the backend line with too few fields are passed over without failing.
  const std::string text = std::string(kHeader) +
                           "TCP  0A000001:0050 wlc\n"
                           "  -> 0A000002:1F90      Masq    100    248        2\n"
                           "\n"
                           "  -> 0A000003:1F90      Masq\n"  // too few fields: ignored
                           "FWM  00000001 wlc\n"
                           "  -> C0A8321A:0CEA      Tunnel  5      7          1\n"
                           "SCTP 0A000009:0B59 rr\n"
                           "  -> 0A00000A:0B59      Masq    1      99         99\n"
                           "UDP  [2001:0db8:0000:0000:0000:0000:0000:0010]:0035 rr\n"
                           "  -> [2001:0db8:0000:0000:0000:0000:0000:0020]:0035 Route 2 0 3\n";
  auto got = ParseIPVSBackendStatus(text);
  ASSERT_TRUE(got) << got.error().message();
  ASSERT_EQ(got->size(), 3u);  // the SCTP service's backend is skipped

  const IPVSBackendStatus& tcp = (*got)[0];
  EXPECT_EQ(tcp.Proto, "TCP");
  EXPECT_EQ(tcp.LocalAddress.String(), "10.0.0.1");
  EXPECT_EQ(tcp.LocalPort, 80);
  EXPECT_EQ(tcp.LocalMark, "");
  EXPECT_EQ(tcp.RemoteAddress.String(), "10.0.0.2");
  EXPECT_EQ(tcp.RemotePort, 8080);
  EXPECT_EQ(tcp.Weight, 100u);
  EXPECT_EQ(tcp.ActiveConn, 248u);
  EXPECT_EQ(tcp.InactConn, 2u);

  const IPVSBackendStatus& fwm = (*got)[1];
  EXPECT_EQ(fwm.Proto, "FWM");
  EXPECT_EQ(fwm.LocalAddress.String(), "");
  EXPECT_EQ(fwm.LocalPort, 0);
  EXPECT_EQ(fwm.LocalMark, "00000001");
  EXPECT_EQ(fwm.RemoteAddress.String(), "192.168.50.26");

  const IPVSBackendStatus& udp = (*got)[2];
  EXPECT_EQ(udp.Proto, "UDP");
  EXPECT_EQ(udp.LocalAddress.String(), "2001:db8::10");
  EXPECT_EQ(udp.RemoteAddress.String(), "2001:db8::20");
  EXPECT_EQ(udp.InactConn, 3u);
}

// Unlike short lines, these cause the whole parse to fail rather than dropping one record. A
// backend line with all its fields but a non-decimal or negative number, or a bad address, is
// fatal. So is a service line whose address is bad or absent.
TEST(IPVS, BackendListFailsAsAWhole) {
  const struct {
    const char* name;
    const char* body;
  } cases[] = {
      {"weight not decimal", "TCP  0A000001:0050 wlc\n  -> 0A000002:1F90 Masq 0x64 1 2\n"},
      {"negative count", "TCP  0A000001:0050 wlc\n  -> 0A000002:1F90 Masq 1 -1 2\n"},
      {"bad backend address", "TCP  0A000001:0050 wlc\n  -> 0A0000021F90 Masq 1 1 2\n"},
      {"bad service address", "TCP  0A00000Z:0050 wlc\n"},
      {"service without address", "UDP\n  -> 0A000002:1F90 Masq 1 1 2\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = ParseIPVSBackendStatus(std::string(kHeader) + c.body);
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().Is(ErrorKind::kParse));
  }
}

TEST(IPVS, MissingFilesAreNotExist) {
  std::string tmpl = (std::filesystem::temp_directory_path() / "telvorn-ipvs-XXXXXX").string();
  // mkdtemp replaces the trailing XXXXXX inside tmpl's buffer and creates that directory empty.
  // With nothing under the root, both readers must report kNotExist, not kParse.
  const std::filesystem::path root = mkdtemp(tmpl.data());
  auto proc = FS::OpenProc(root.string());
  ASSERT_TRUE(proc);
  auto stats = ReadIPVSStats(*proc);
  ASSERT_FALSE(stats);
  EXPECT_TRUE(stats.error().Is(ErrorKind::kNotExist));
  auto backends = ReadIPVSBackendStatus(*proc);
  ASSERT_FALSE(backends);
  EXPECT_TRUE(backends.error().Is(ErrorKind::kNotExist));
  std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace telvorn::kstat
