/*
 * Tests ReadFibreChannelClass, which lists class/fc_host and, for each host, reads its text
 * attributes and its statistics counters. WriteHealthyHost writes one host whose values exercise
 * the prefix-stripping, truncation and trimming rules. Read opens an FS on the tree and returns
 * either the open error or the reader's result. FailureShapes adds a second healthy host, so a
 * fault in one host must fail the whole list.
 */
#include "kstat/fibrechannel.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "kstat/temp_tree.h"

namespace telvorn::kstat {
namespace {

constexpr const char* kHost = "class/fc_host/host0/";

void WriteHealthyHost(const TempTree& t, const std::string& host = kHost) {
  t.Write(host + "speed", "16 Gbit\n");
  // The "0x" prefix is stripped from names and IDs, leaving only the hex digits.
  t.Write(host + "port_name", "0x21000024ff8d1a2b\n");
  t.Write(host + "port_id", "0x010200\n");
  t.Write(host + "node_name", "0x\n");
  // 148 bytes and no newline. The attribute read stops at 128 bytes, which leaves 120 'a' followed
  // by 8 blanks; trimming then removes the blanks.
  t.Write(host + "symbolic_name",
          std::string(120, 'a') + std::string(8, ' ') + std::string(20, 'b'));
  t.Write(host + "statistics/rx_frames", "0x1f\n");
  // The largest 64-bit value, which must parse without overflowing.
  t.Write(host + "statistics/tx_frames", "0xffffffffffffffff\n");
  t.Write(host + "statistics/lip_count", "not a number\n");  // read, not used
  // An empty file in statistics/ that does not fail the read, although an empty rx_frames does.
  t.Write(host + "statistics/reset_statistics", "");
}

Result<std::vector<FibreChannelHost>> Read(const TempTree& t) {
  auto fs = FS::OpenSys(t.root());
  if (!fs) return std::unexpected(fs.error());
  return ReadFibreChannelClass(*fs);
}

TEST(ReadFibreChannelClass, AttributesAndCounters) {
  TempTree t;
  WriteHealthyHost(t);
  auto hosts = Read(t);
  ASSERT_TRUE(hosts.has_value()) << hosts.error().message();
  ASSERT_EQ(hosts->size(), 1u);
  const FibreChannelHost& h = (*hosts)[0];
  EXPECT_EQ(h.name, "host0");
  EXPECT_EQ(h.speed, "16 Gbit");
  EXPECT_EQ(h.port_name, "21000024ff8d1a2b");
  EXPECT_EQ(h.port_id, "010200");
  EXPECT_EQ(h.node_name, "0x");  // two characters or fewer stay whole
  EXPECT_FALSE(h.fabric_name.has_value());
  EXPECT_EQ(h.symbolic_name, std::string(120, 'a'));  // cut at 128, then trimmed
  EXPECT_EQ(h.counters.rx_frames, 31u);
  EXPECT_EQ(h.counters.tx_frames, 0xffffffffffffffffu);
  // No nos_count file is written, so this optional counter is absent.
  EXPECT_FALSE(h.counters.nos_count.has_value());
}

// Counters accept base prefixes: "0x" for hex, "0o" or a leading 0 for octal, "0b" for binary, and
// decimal otherwise. A prefix without digits, a sign, hex letters without a prefix, or a value
// past 2^64 - 1 fails the whole read. The tree holds only statistics/rx_frames, yet the read
// succeeds, so the other attributes may be absent.
TEST(ReadFibreChannelClass, CounterBases) {
  const struct {
    const char* text;
    std::optional<uint64_t> want;  // nullopt: the read fails
  } cases[] = {
      {"0x1f", 31},
      {"31", 31},
      {"037", 31},
      {"0o37", 31},
      {"0b11111", 31},
      {"0", 0},
      {"0x", std::nullopt},
      {"", std::nullopt},
      {"-1", std::nullopt},
      {"1f", std::nullopt},
      {"0x10000000000000000", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    TempTree t;
    t.Write(std::string(kHost) + "statistics/rx_frames", std::string(c.text) + "\n");
    auto hosts = Read(t);
    if (!c.want) {
      EXPECT_FALSE(hosts.has_value());
      continue;
    }
    ASSERT_TRUE(hosts.has_value()) << hosts.error().message();
    EXPECT_EQ((*hosts)[0].counters.rx_frames, c.want);
  }
}

// Each case spoils one thing; a second, healthy host is there too.
TEST(ReadFibreChannelClass, FailureShapes) {
  const std::string h = kHost;
  const struct {
    const char* name;
    std::function<void(const TempTree&)> spoil;
    bool fails;
  } cases[] = {
      {"no fc_host class", [](const TempTree& t) { t.Remove("class/fc_host"); }, true},
      {"no statistics directory", [&](const TempTree& t) { t.Remove(h + "statistics"); }, true},
      {"attribute that is a directory",
       [&](const TempTree& t) {
         t.Remove(h + "speed");
         t.Write(h + "speed/x", "");
       },
       true},
      {"statistics entry that is a directory",
       [&](const TempTree& t) { t.Write(h + "statistics/rx_frames2/x", ""); }, false},
      {"statistics entry that is a symbolic link",
       [&](const TempTree& t) {
         t.Write(h + "garbage", "zz\n");
         // nos_count is a link to a file holding "zz", and the read still succeeds with both
         // hosts.
         ASSERT_EQ(symlink("../garbage", t.Path(h + "statistics/nos_count").c_str()), 0);
       },
       false},
      {"attribute that is a FIFO",
       [&](const TempTree& t) {
         t.Remove(h + "speed");
         // Unlike a directory in its place, a FIFO attribute does not fail the read.
         ASSERT_EQ(mkfifo(t.Path(h + "speed").c_str(), 0600), 0);
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempTree t;
    WriteHealthyHost(t);
    WriteHealthyHost(t, "class/fc_host/host1/");
    c.spoil(t);
    auto hosts = Read(t);
    if (c.fails) {
      EXPECT_FALSE(hosts.has_value());
    } else {
      ASSERT_TRUE(hosts.has_value()) << hosts.error().message();
      // Both hosts are kept.
      EXPECT_EQ(hosts->size(), 2u);
    }
  }
}

}  // namespace
}  // namespace telvorn::kstat
