/*
 * Exercises ParseZoneinfo, which splits its text into blocks wherever "Node" follows a line feed.
 * It returns one record per block, including the text before the first cut and an empty input. A
 * block's header gives the node number and zone name, and its other lines set optional 64-bit
 * fields by their first word. Protection lines instead fill a list. ZoneinfoFields is checked as
 * the table of field names and file keys in record order.
 */
#include "kstat/zoneinfo.h"

#include <gtest/gtest.h>

#include <string>

namespace telvorn::kstat {
namespace {

// Per-node counters are printed inside the first zone's block, so they end up only in zones[0].
// Later zones keep nullopt for them.
TEST(Zoneinfo, PerNodeStatsLandInTheFirstZone) {
  const auto zones = ParseZoneinfo(
      "Node 0, zone      DMA\n"
      "  per-node stats\n"
      "      nr_dirtied   100\n"
      "  pages free     3975\n"
      "        high     49\n"
      "Node 0, zone    DMA32\n"
      "  pages free     724012\n"
      "Node 0, zone   Normal\n"
      "      nr_free_pages 12\n");
  ASSERT_EQ(zones.size(), 3u);
  EXPECT_EQ(zones[0].Node, "0");
  EXPECT_EQ(zones[0].Zone, "DMA");
  EXPECT_EQ(zones[0].NrDirtied, 100);
  EXPECT_EQ(zones[0].High, 49);
  EXPECT_EQ(zones[1].Zone, "DMA32");
  EXPECT_FALSE(zones[1].NrDirtied);
  EXPECT_FALSE(zones[1].NrFreePages);  // "pages free" is not nr_free_pages
  EXPECT_EQ(zones[2].Zone, "Normal");
  EXPECT_FALSE(zones[2].NrDirtied);
  EXPECT_EQ(zones[2].NrFreePages, 12);
}

// One zone block after the header line, then the fields it must leave.
TEST(Zoneinfo, ZoneLinesAndValues) {
  const struct {
    const char* name;
    const char* lines;
    // A pointer to the Zoneinfo member under test, read through .* so one table covers every
    // field.
    std::optional<int64_t> Zoneinfo::*field;
    std::optional<int64_t> want;
  } cases[] = {
      {"indented watermark", "        high     3\n", &Zoneinfo::High, 3},
      {"per-CPU high: is another key", "              high:  5\n", &Zoneinfo::High, std::nullopt},
      {"later line overwrites", "  min 1\n  min 2\n", &Zoneinfo::Min, 2},
      {"word that is not a number", "  nr_free_pages abc\n", &Zoneinfo::NrFreePages, 0},
      {"over 64 bits", "  nr_free_pages 9223372036854775808\n", &Zoneinfo::NrFreePages, 0},
      {"hexadecimal", "  nr_free_pages 0x10\n", &Zoneinfo::NrFreePages, 16},
      {"leading zero is octal", "  nr_free_pages 010\n", &Zoneinfo::NrFreePages, 8},
      {"binary", "  nr_free_pages 0b101\n", &Zoneinfo::NrFreePages, 5},
      {"negative", "  nr_free_pages -5\n", &Zoneinfo::NrFreePages, -5},
      {"further words ignored", "  spanned 7 pages\n", &Zoneinfo::Spanned, 7},
      {"key alone", "  present\n", &Zoneinfo::Present, std::nullopt},
      {"missing key", "  nr_mapped 1\n", &Zoneinfo::NrKernelStack, std::nullopt},
      {"per-node stats line itself", "  per-node stats 5\n", &Zoneinfo::NrFreePages, std::nullopt},
  };
  // A key followed by any word sets its field, even to 0 when the word is no number or exceeds the
  // signed 64-bit range. A key with nothing after it leaves nullopt. Numbers honour the 0x,
  // leading 0 and 0b prefixes as hexadecimal, octal and binary.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto zones = ParseZoneinfo(std::string("Node 0, zone Normal\n") + c.lines);
    ASSERT_EQ(zones.size(), 1u);
    EXPECT_EQ(zones[0].*c.field, c.want);
  }
}

// Protection lists are stricter: only signed decimals between the parentheses, up to a second
// colon. One bad piece discards the line and keeps whatever list an earlier line set.
TEST(Zoneinfo, ProtectionLines) {
  using List = std::vector<int64_t>;
  const struct {
    const char* name;
    const char* lines;
    List want;
  } cases[] = {
      {"five values",
       "  protection: (0, 2877, 15876, 15876, 15876)\n",
       {0, 2877, 15876, 15876, 15876}},
      {"negative and signed", "  protection: (-1, +2)\n", {-1, 2}},
      {"stops at a second colon", "  protection: (1, 2): 3\n", {1, 2}},
      {"a piece that is no number", "  protection: (0, x, 2)\n", {}},
      {"not decimal", "  protection: (0x10)\n", {}},
      {"empty parentheses", "  protection: ()\n", {}},
      {"a bad line keeps the earlier list", "  protection: (1, 2)\n  protection: (3, y)\n", {1, 2}},
      {"a later good line replaces it", "  protection: (1, 2)\n  protection: (3)\n", {3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto zones = ParseZoneinfo(std::string("Node 1, zone DMA\n") + c.lines);
    ASSERT_EQ(zones.size(), 1u);
    EXPECT_EQ(zones[0].Protection, c.want);
  }
}

// The header is matched anywhere in the line as digits, ", zone", white space and a name, and the
// leftmost match wins. When it fails, Node and Zone stay empty but the record is still produced.
TEST(Zoneinfo, ZoneHeaders) {
  const struct {
    const char* text;
    const char* node;
    const char* zone;
  } cases[] = {
      {"Node 0, zone      DMA", "0", "DMA"},
      {"Node 12, zone\tNormal_2 extra", "12", "Normal_2"},
      {"x 3, zone A 4, zone B", "3", "A"},  // the leftmost match
      {"Node 0, zoneDMA", "", ""},          // no white space after zone
      {"Node 0, zone   ", "", ""},          // no zone name
      {"Node x, zone DMA", "", ""},         // no node number
      {"", "", ""},                         // empty file: one empty record
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto zones = ParseZoneinfo(c.text);
    ASSERT_EQ(zones.size(), 1u);
    EXPECT_EQ(zones[0].Node, c.node);
    EXPECT_EQ(zones[0].Zone, c.zone);
  }
}

TEST(Zoneinfo, EveryBlockYieldsARecord) {
  // The first block has no header; "Node" only cuts after a newline.
  const auto zones = ParseZoneinfo("  min 1\nNode 0, zone DMA\n  low 2 Node\nNode\n");
  ASSERT_EQ(zones.size(), 3u);
  EXPECT_EQ(zones[0].Zone, "");
  EXPECT_EQ(zones[0].Min, 1);
  EXPECT_EQ(zones[1].Zone, "DMA");
  EXPECT_EQ(zones[1].Low, 2);
  EXPECT_EQ(zones[2].Zone, "");
  EXPECT_FALSE(zones[2].Low);

  // "Node" right after a newline is cut off the line it starts.
  const auto cut = ParseZoneinfo("\nNodemin 3\nNode");
  // The cuts give an empty block, then "min 3\n", then the empty block after the last "Node". So
  // the middle record holds Min 3.
  ASSERT_EQ(cut.size(), 3u);
  EXPECT_EQ(cut[1].Min, 3);
}

// The table has 34 entries; entry 20 pairs the name NrKernelStack with the key nr_kernel_stack.
TEST(Zoneinfo, FieldTableIsInRecordOrder) {
  const auto fields = ZoneinfoFields();
  ASSERT_EQ(fields.size(), 34u);
  EXPECT_EQ(fields.front().name, "NrFreePages");
  EXPECT_EQ(fields[20].name, "NrKernelStack");
  EXPECT_EQ(fields[20].key, "nr_kernel_stack");
  EXPECT_EQ(fields.back().name, "NumaOther");
}

}  // namespace
}  // namespace telvorn::kstat
