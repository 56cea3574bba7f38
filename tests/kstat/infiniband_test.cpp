/*
 * Tests the InfiniBand sysfs reader. ParseIBState parses a port's "id: name" state files and
 * ParseIBRate its "N Gb/sec" rate file. ReadInfiniBandClass walks class/infiniband into devices,
 * their ports and each port's counters. One test reads a fixture tree; the rest build a scratch
 * Tree, lay down a well-formed adapter with Adapter, change one thing and check whether the whole
 * read succeeds. A malformed required file fails the read of every device, while unknown counter
 * files, non-file counter entries and "N/A (no PMA)" values are skipped.
 */
#include "kstat/infiniband.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

namespace telvorn::kstat {
namespace {

namespace fs = std::filesystem;

// The id is a decimal uint32 before a single colon. Blanks around both parts are trimmed, and the
// name may be empty. A missing colon, a second colon, an empty id, a sign, a hex prefix or a value
// past 4294967295 all fail.
TEST(ParseIBState, Cases) {
  struct Case {
    std::string_view text;
    bool ok;
    uint32_t id;
    std::string_view name;
  } cases[] = {
      {"4: ACTIVE", true, 4, "ACTIVE"},
      {"5: LinkUp\n", true, 5, "LinkUp"},
      {" 1 :DOWN ", true, 1, "DOWN"},
      {"4294967295: X", true, 4294967295u, "X"},
      {"4:", true, 4, ""},
      {"4294967296: X", false, 0, ""},
      {"4 ACTIVE", false, 0, ""},
      {"4: ACT:IVE", false, 0, ""},
      {": ACTIVE", false, 0, ""},
      {"-1: ACTIVE", false, 0, ""},
      {"0x4: ACTIVE", false, 0, ""},
      {"", false, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto st = ParseIBState(c.text);
    ASSERT_EQ(st.has_value(), c.ok) << (st ? "" : st.error().message());
    if (!c.ok) continue;
    EXPECT_EQ(st->id, c.id);
    EXPECT_EQ(st->name, c.name);
  }
}

// Exactly one blank separates the number from "Gb/sec", nothing may come before the number, and
// trailing text such as "(4X EDR)" is ignored. Bytes per second are Gb * 1e9 / 8, so "2.5 Gb/sec"
// gives 312500000. Negative, NaN, infinite, out-of-float-range and over-2^64 results all fail.
TEST(ParseIBRate, Cases) {
  struct Case {
    std::string_view text;
    bool ok;
    uint64_t bytes;
  } cases[] = {
      {"100 Gb/sec (4X EDR)\n", true, 12500000000ull},
      {"2.5 Gb/sec (1X SDR)", true, 312500000ull},
      {"0 Gb/sec", true, 0},
      // Taken at single precision: 0.3f is slightly above 0.3.
      {"0.3 Gb/sec", true, 37500001ull},
      {"1.4e11 Gb/sec", true, 17500000256000000000ull},
      {"100", false, 0},
      {"100\tGb/sec", false, 0},
      {" 100 Gb/sec", false, 0},
      {"fast Gb/sec", false, 0},
      {"-1 Gb/sec", false, 0},
      {"nan Gb/sec", false, 0},
      {"inf Gb/sec", false, 0},
      {"1e39 Gb/sec", false, 0},
      {"1.5e11 Gb/sec", false, 0},  // past 2^64 bytes per second
      {"", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = ParseIBRate(c.text);
    ASSERT_EQ(r.has_value(), c.ok) << (r ? std::to_string(*r) : r.error().message());
    if (c.ok) {
      EXPECT_EQ(*r, c.bytes);
    }
  }
}

// Linear search by device name. It returns nullptr when the name is absent, so callers check
// before dereferencing.
const InfiniBandDevice* Find(const InfiniBandClass& ib, std::string_view name) {
  for (const auto& d : ib) {
    if (d.name == name) return &d;
  }
  return nullptr;
}

TEST(ReadInfiniBandClass, FixtureTree) {
  // TELVORN_FIXTURES is a macro naming the fixture directory, and its sys/ subdirectory is the
  // root.
  auto sys = FS::OpenSys(std::string(TELVORN_FIXTURES) + "/sys");
  ASSERT_TRUE(sys) << sys.error().message();
  auto ib = ReadInfiniBandClass(*sys);
  ASSERT_TRUE(ib) << ib.error().message();
  ASSERT_EQ(ib->size(), 3u);

  const InfiniBandDevice* mlx5 = Find(*ib, "mlx5_0");
  ASSERT_NE(mlx5, nullptr);
  EXPECT_EQ(mlx5->board_id, "MT_0000000010");
  EXPECT_EQ(mlx5->firmware_version, "16.35.2000");
  EXPECT_EQ(mlx5->hca_type, "MT4119");
  ASSERT_EQ(mlx5->ports.size(), 1u);
  const InfiniBandPort& p = mlx5->ports[0];
  // A port carries its device's name, with the port number held separately.
  EXPECT_EQ(p.name, "mlx5_0");
  EXPECT_EQ(p.port, 1u);
  EXPECT_EQ(p.state_id, 4u);
  EXPECT_EQ(p.state, "ACTIVE");
  EXPECT_EQ(p.phys_state_id, 5u);
  EXPECT_EQ(p.phys_state, "LinkUp");
  EXPECT_EQ(p.rate, 12500000000ull);
  EXPECT_EQ(p.counters.get(IBCounter::kPortRcvData), 4000u);
  EXPECT_EQ(p.counters.get(IBCounter::kPortRcvPackets), 1000u);
  EXPECT_EQ(p.counters.get(IBCounter::kLegacyRcvData64), 10000u);
  // Counter files accept base prefixes, so "0x10" reads as 16.
  EXPECT_EQ(p.counters.get(IBCounter::kLegacyXmitPackets64), 16u);  // "0x10"
  // Every counter kind is set for this device.
  for (size_t i = 0; i < kIBCounterCount; ++i) {
    EXPECT_TRUE(p.counters.has(static_cast<IBCounter>(i))) << i;
  }

  const InfiniBandDevice* mlx4 = Find(*ib, "mlx4_0");
  ASSERT_NE(mlx4, nullptr);
  ASSERT_EQ(mlx4->ports.size(), 2u);
  EXPECT_FALSE(mlx4->ports[0].counters.has(IBCounter::kPortXmitWait));  // "N/A (no PMA)"
  EXPECT_TRUE(mlx4->ports[0].counters.has(IBCounter::kSymbolError));
  EXPECT_FALSE(mlx4->ports[0].counters.has(IBCounter::kLegacyRcvData64));  // no counters_ext/
  EXPECT_EQ(mlx4->ports[1].port, 2u);
  EXPECT_EQ(mlx4->ports[1].rate, 312500000u);

  const InfiniBandDevice* irdma = Find(*ib, "irdma0");
  ASSERT_NE(irdma, nullptr);
  // board_id and hca_type may be missing, in which case they read as empty.
  EXPECT_EQ(irdma->board_id, "");
  EXPECT_EQ(irdma->hca_type, "");
  ASSERT_EQ(irdma->ports.size(), 1u);
  // irdma ports read no counters/ or counters_ext/, so no counter is set here.
  for (size_t i = 0; i < kIBCounterCount; ++i) {
    EXPECT_FALSE(irdma->ports[0].counters.has(static_cast<IBCounter>(i))) << i;
  }
}

// A scratch sysfs tree, removed at the end of the test.
class Tree {
 public:
  // Creates class/infiniband up front, so an untouched tree is an empty class rather than a
  // missing one.
  Tree() {
    std::string tmpl = (fs::temp_directory_path() / "ibtree.XXXXXX").string();
    root_ = ::mkdtemp(tmpl.data());
    fs::create_directories(root_ / "class/infiniband");
  }
  ~Tree() { fs::remove_all(root_); }

  // Abs("") is the class directory itself.
  fs::path Abs(const std::string& rel) const { return root_ / "class/infiniband" / rel; }
  void Write(const std::string& rel, const std::string& text) const {
    fs::create_directories(Abs(rel).parent_path());
    std::ofstream(Abs(rel), std::ios::binary) << text;
  }
  void Mkdir(const std::string& rel) const { fs::create_directories(Abs(rel)); }
  void Remove(const std::string& rel) const { fs::remove_all(Abs(rel)); }

  // A well-formed adapter with one port; hw_counters/ only where the driver
  // has them.
  void Adapter(const std::string& name) const {
    Write(name + "/fw_ver", "1.0\n");
    Write(name + "/ports/1/state", "4: ACTIVE\n");
    Write(name + "/ports/1/phys_state", "5: LinkUp\n");
    Write(name + "/ports/1/rate", "100 Gb/sec (4X EDR)\n");
    // Every adapter except irdma gets a counters/ directory holding one file, because irdma's
    // counters/ is never read.
    if (!name.starts_with("irdma")) Write(name + "/ports/1/counters/port_rcv_data", "1\n");
    if (name.starts_with("irdma") || name.starts_with("mlx5_")) {
      Write(name + "/ports/1/hw_counters/lifespan", "10\n");
    }
  }

  // Opens a fresh FS on the tree root at each call, so the read sees the tree as it is now.
  Result<InfiniBandClass> Read() const {
    auto sys = FS::OpenSys(root_.string());
    if (!sys) return std::unexpected(sys.error());
    return ReadInfiniBandClass(*sys);
  }

 private:
  fs::path root_;
};

// Each case starts from a well-formed mlx4_0 and applies one change; ok says whether the whole
// read must succeed. The first case shows that board_id and hca_type may be absent.
TEST(ReadInfiniBandClass, Shapes) {
  struct Case {
    const char* what;
    std::function<void(const Tree&)> shape;
    bool ok;
  } cases[] = {
      {"well-formed, without board_id and hca_type", [](const Tree&) {}, true},
      {"no class directory", [](const Tree& t) { fs::remove_all(t.Abs("")); }, false},
      {"fw_ver missing", [](const Tree& t) { t.Remove("mlx4_0/fw_ver"); }, false},
      {"adapter is a file", [](const Tree& t) { t.Write("stray", "x"); }, false},
      {"ports/ missing", [](const Tree& t) { t.Remove("mlx4_0/ports"); }, false},
      {"no ports",
       [](const Tree& t) {
         // Removing port 1 and recreating ports/ leaves an empty ports directory, which is
         // accepted.
         t.Remove("mlx4_0/ports/1");
         t.Mkdir("mlx4_0/ports");
       },
       true},
      {"port name not a number", [](const Tree& t) { t.Mkdir("mlx4_0/ports/p1"); }, false},
      {"port number past 32 bits", [](const Tree& t) { t.Mkdir("mlx4_0/ports/4294967296"); },
       false},
      {"state missing", [](const Tree& t) { t.Remove("mlx4_0/ports/1/state"); }, false},
      {"state malformed", [](const Tree& t) { t.Write("mlx4_0/ports/1/state", "ACTIVE\n"); },
       false},
      {"phys_state malformed",
       [](const Tree& t) { t.Write("mlx4_0/ports/1/phys_state", "5: Link: Up\n"); }, false},
      {"rate without blank", [](const Tree& t) { t.Write("mlx4_0/ports/1/rate", "100\n"); }, false},
      {"rate empty", [](const Tree& t) { t.Write("mlx4_0/ports/1/rate", ""); }, false},
      {"state is a directory",
       [](const Tree& t) {
         t.Remove("mlx4_0/ports/1/state");
         t.Mkdir("mlx4_0/ports/1/state");
       },
       false},
      {"state is a FIFO",
       [](const Tree& t) {
         t.Remove("mlx4_0/ports/1/state");
         // A FIFO as the state file fails, unlike a FIFO among counters, which is skipped.
         ASSERT_EQ(::mkfifo(t.Abs("mlx4_0/ports/1/state").c_str(), 0600), 0);
       },
       false},
      {"state longer than a page",
       [](const Tree& t) {
         // A state file of 70009 bytes fails rather than being read as its leading "4: ACTIVE".
         t.Write("mlx4_0/ports/1/state", "4: ACTIVE" + std::string(70000, ' '));
       },
       false},
      {"counters/ missing", [](const Tree& t) { t.Remove("mlx4_0/ports/1/counters"); }, false},
      {"counters_ext/ present",
       [](const Tree& t) { t.Write("mlx4_0/ports/1/counters_ext/port_rcv_data_64", "1\n"); }, true},
      {"counters_ext/ is a file",
       [](const Tree& t) { t.Write("mlx4_0/ports/1/counters_ext", "1\n"); }, false},
      {"counter not a number",
       [](const Tree& t) { t.Write("mlx4_0/ports/1/counters/symbol_error", "lots\n"); }, false},
      {"counter empty", [](const Tree& t) { t.Write("mlx4_0/ports/1/counters/link_downed", ""); },
       false},
      {"counter negative",
       [](const Tree& t) { t.Write("mlx4_0/ports/1/counters/link_downed", "-1\n"); }, false},
      {"counter past 64 bits",
       [](const Tree& t) {
         // One past 2^64 - 1.
         t.Write("mlx4_0/ports/1/counters/link_downed", "18446744073709551616\n");
       },
       false},
      {"counter without PMA",
       [](const Tree& t) { t.Write("mlx4_0/ports/1/counters/symbol_error", "N/A (no PMA)\n"); },
       true},
      {"legacy counter not a number",
       [](const Tree& t) { t.Write("mlx4_0/ports/1/counters_ext/port_rcv_data_64", "x\n"); },
       false},
      {"unknown counter file is not parsed",
       [](const Tree& t) { t.Write("mlx4_0/ports/1/counters/vendor_note", "hello\n"); }, true},
      {"directory among counters",
       [](const Tree& t) { t.Mkdir("mlx4_0/ports/1/counters/symbol_error"); }, true},
      {"FIFO among counters",
       [](const Tree& t) {
         // A FIFO named like a known counter does not fail the read.
         ASSERT_EQ(::mkfifo(t.Abs("mlx4_0/ports/1/counters/link_downed").c_str(), 0600), 0);
       },
       true},
      {"mlx5_ without hw_counters/",
       [](const Tree& t) {
         t.Adapter("mlx5_1");
         // Adapters named mlx5_ or irdma need hw_counters/, so removing it fails the read.
         t.Remove("mlx5_1/ports/1/hw_counters");
       },
       false},
      {"irdma without hw_counters/",
       [](const Tree& t) {
         t.Adapter("irdma1");
         t.Remove("irdma1/ports/1/hw_counters");
       },
       false},
      {"hw_counters value not a number",
       [](const Tree& t) {
         t.Adapter("mlx5_1");
         // Every file in hw_counters/ is parsed whatever its name, so "x" holding a non-number
         // fails.
         t.Write("mlx5_1/ports/1/hw_counters/x", "?\n");
       },
       false},
      {"hw_counters value without PMA",
       [](const Tree& t) {
         t.Adapter("mlx5_1");
         // A hw_counters value of "N/A (no PMA)" is skipped, as it is in counters/.
         t.Write("mlx5_1/ports/1/hw_counters/x", "N/A (no PMA)\n");
       },
       true},
      {"irdma counters/ are not read",
       [](const Tree& t) {
         t.Adapter("irdma1");
         t.Write("irdma1/ports/1/counters/symbol_error", "garbage\n");
         // For irdma neither counters/ nor counters_ext is read, so a bad counter file and a
         // counters_ext that is a plain file are both tolerated.
         t.Write("irdma1/ports/1/counters_ext", "not a directory\n");
       },
       true},
      {"healthy adapter beside a broken one",
       [](const Tree& t) {
         t.Adapter("mlx4_1");
         // A second adapter missing its rate fails the whole read, even though mlx4_0 is
         // well-formed.
         t.Remove("mlx4_1/ports/1/rate");
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Tree t;
    // Every case begins with mlx4_0: one port with state, phys_state, rate and a single data
    // counter.
    t.Adapter("mlx4_0");
    c.shape(t);
    auto ib = t.Read();
    EXPECT_EQ(ib.has_value(), c.ok) << (ib ? "read succeeded" : ib.error().message());
  }
}

TEST(ReadInfiniBandClass, EmptyClassAndMissingClass) {
  Tree t;
  auto empty = t.Read();
  ASSERT_TRUE(empty) << empty.error().message();
  EXPECT_TRUE(empty->empty());

  // Remove("") deletes class/infiniband itself.
  t.Remove("");
  auto missing = t.Read();
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Is(ErrorKind::kNotExist)) << missing.error().message();
}

TEST(ReadInfiniBandClass, CounterValues) {
  Tree t;
  t.Adapter("mlx4_0");
  // Data counters count four-octet units and wrap like the kernel's own.
  t.Write("mlx4_0/ports/1/counters/port_rcv_data", "0x4000000000000001\n");
  t.Write("mlx4_0/ports/1/counters/port_xmit_data", "0b101\n");
  t.Write("mlx4_0/ports/1/counters/symbol_error", "010\n");
  t.Write("mlx4_0/ports/1/counters/link_downed", "0o17\n");
  t.Write("mlx4_0/ports/1/counters/VL15_dropped", "N/A (no PMA)\n");
  t.Write("mlx4_0/ports/1/counters_ext/port_xmit_data_64", "18446744073709551615\n");
  t.Write("mlx4_0/ports/1/counters_ext/port_rcv_packets_64", "18446744073709551615\n");
  auto ib = t.Read();
  ASSERT_TRUE(ib) << ib.error().message();
  const IBCounters& c = (*ib)[0].ports[0].counters;
  // Data counters are scaled by 4: 0x4000000000000001 * 4 wraps modulo 2^64 to 4.
  EXPECT_EQ(c.get(IBCounter::kPortRcvData), 4u);
  // 0b101 is 5, and times 4 that is 20.
  EXPECT_EQ(c.get(IBCounter::kPortXmitData), 20u);
  // The leading 0 makes this octal, so 010 is 8; symbol_error is not scaled.
  EXPECT_EQ(c.get(IBCounter::kSymbolError), 8u);
  EXPECT_EQ(c.get(IBCounter::kLinkDowned), 15u);
  EXPECT_FALSE(c.has(IBCounter::kVL15Dropped));
  // The 64-bit legacy data counter is scaled too: (2^64 - 1) * 4 mod 2^64 is 2^64 - 4.
  EXPECT_EQ(c.get(IBCounter::kLegacyXmitData64), 18446744073709551612ull);
  // Packet counters are not scaled, so the largest value stays as written.
  EXPECT_EQ(c.get(IBCounter::kLegacyRcvPackets64), 18446744073709551615ull);
  // No port_rcv_data_64 file was written, so this counter is absent.
  EXPECT_FALSE(c.has(IBCounter::kLegacyRcvData64));
}

// Ports are ordered by their number, not by the bytes of the directory name, so port 10 comes
// after port 2.
TEST(ReadInfiniBandClass, PortsInNumberOrder) {
  Tree t;
  t.Adapter("mlx4_0");
  for (const char* n : {"10", "2"}) {
    const std::string p = std::string("mlx4_0/ports/") + n;
    t.Write(p + "/state", "1: DOWN\n");
    t.Write(p + "/phys_state", "3: Disabled\n");
    t.Write(p + "/rate", "10 Gb/sec (4X SDR)\n");
    // An empty counters/ directory is enough for a port.
    t.Mkdir(p + "/counters");
  }
  auto ib = t.Read();
  ASSERT_TRUE(ib) << ib.error().message();
  const auto& ports = (*ib)[0].ports;
  ASSERT_EQ(ports.size(), 3u);
  EXPECT_EQ(ports[0].port, 1u);
  EXPECT_EQ(ports[1].port, 2u);
  EXPECT_EQ(ports[2].port, 10u);
  EXPECT_EQ(ports[2].state_id, 1u);
  // 10 Gb/sec is 10e9 / 8 = 1250000000 bytes per second.
  EXPECT_EQ(ports[2].rate, 1250000000u);
}

}  // namespace
}  // namespace telvorn::kstat
