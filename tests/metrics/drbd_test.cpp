/*
 * Tests the DRBD collector on /proc/drbd text. Each key:value word gives samples for the current
 * device: some counts are scaled to bytes, role and disk-state pairs split into local and remote,
 * and malformed words are skipped. Scrape writes the text into a temporary proc tree, collects
 * once and returns the sample lines. Other tests cover a missing file, read errors, a FIFO, the
 * word-length limit, buffer refills and debug records.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "metrics/drbd_linux.h"
#include "metrics/drbd_scanner.h"
#include "metrics/procmisc_testing.h"

namespace telvorn::metrics {
namespace {

using testing::Collected;
using testing::TempProc;
using Lines = std::vector<std::string>;

// Scrapes a /proc/drbd holding `content`; debug records go to `log` when given.
Lines Scrape(const std::string& content, Status* status = nullptr,
             std::shared_ptr<logger::StructuredLogger> log = nullptr) {
  TempProc proc;
  proc.Write("drbd", content);
  // The optional logger receives the collector's debug records. It is null by default.
  auto c = DRBDCollector::NewDRBDCollector(std::move(log));
  EXPECT_TRUE(c);
  Collected got;
  Status st = (*c)->Collect(got);
  if (status != nullptr) *status = st;
  // When the caller asks for the status, checking it is left to them. Otherwise a failed collect
  // fails the test here.
  EXPECT_TRUE(status != nullptr || st) << st.error().message();
  return got.Lines();
}

TEST(DRBD, Words) {
  // ns, oos and dw are multiplied by 1024 while nr is not: ns:1024 gives 1048576 and dw:1.5 gives
  // 1536. "N:" sets device drbdN with leading zeros dropped. An unparsable prefix such as -1 keeps
  // the previous device. Words before any device use "unknown". Only "Connected" exactly gives
  // connected 1. Bad numbers, empty values and unhandled keys give nothing.
  const struct {
    const char* words;
    Lines want;
  } cases[] = {
      {"0: nr:1024", {"node_drbd_network_received_bytes_total{device=drbd0} 1024"}},
      {"0: ns:1024", {"node_drbd_network_sent_bytes_total{device=drbd0} 1.048576e+06"}},
      {"0: oos:8", {"node_drbd_out_of_sync_bytes{device=drbd0} 8192"}},
      {"0: dw:1.5", {"node_drbd_disk_written_bytes_total{device=drbd0} 1536"}},
      {"0: ep:3 lo:0 pe:2 ua:1 ap:4",
       {"node_drbd_epochs{device=drbd0} 3", "node_drbd_local_pending{device=drbd0} 0",
        "node_drbd_remote_pending{device=drbd0} 2",
        "node_drbd_remote_unacknowledged{device=drbd0} 1",
        "node_drbd_application_pending{device=drbd0} 4"}},
      {"0: ro:Primary/Secondary",
       {"node_drbd_node_role_is_primary{device=drbd0,node=local} 1",
        "node_drbd_node_role_is_primary{device=drbd0,node=remote} 0"}},
      {"0: ro:Secondary/Primary",
       {"node_drbd_node_role_is_primary{device=drbd0,node=local} 0",
        "node_drbd_node_role_is_primary{device=drbd0,node=remote} 1"}},
      {"0: ds:UpToDate/DUnknown",
       {"node_drbd_disk_state_is_up_to_date{device=drbd0,node=local} 1",
        "node_drbd_disk_state_is_up_to_date{device=drbd0,node=remote} 0"}},
      {"0: ro:Primary ro:Primary/Secondary/X ro:/",
       {"node_drbd_node_role_is_primary{device=drbd0,node=local} 0",
        "node_drbd_node_role_is_primary{device=drbd0,node=remote} 0"}},
      {"0: cs:Connected cs:WFConnection cs:connected",
       {"node_drbd_connected{device=drbd0} 1", "node_drbd_connected{device=drbd0} 0",
        "node_drbd_connected{device=drbd0} 0"}},
      {"al:1", {"node_drbd_activitylog_writes_total{device=unknown} 1"}},
      {"12: bm:1 007: bm:2 -1: bm:3",
       {"node_drbd_bitmap_writes_total{device=drbd12} 1",
        "node_drbd_bitmap_writes_total{device=drbd7} 2",
        "node_drbd_bitmap_writes_total{device=drbd7} 3"}},
      {"18446744073709551616: bm:1", {"node_drbd_bitmap_writes_total{device=unknown} 1"}},
      {"0: ep:abc ep: wo:f C r----- finish: 0:01:40 dr:x:1", {}},
      {"version: 8.4.11 (api:1/proto:86-101)\n"
       "GIT-hash: 66145a30 build by builder@buildhost, 2020-04-04 09:14:01\n",
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.words);
    EXPECT_EQ(Scrape(c.words), c.want);
  }
}

// cs gives one sample, ro and ds give two each, and the twelve counters give one each, making 17.
// wo gives none. oos:12 becomes 12288.
TEST(DRBD, DeviceBlockGivesSeventeenSamples) {
  const Lines got = Scrape(
      " 0: cs:Connected ro:Primary/Secondary ds:UpToDate/UpToDate C r-----\n"
      "    ns:1 nr:2 dw:3 dr:4 al:5 bm:6 lo:7 pe:8 ua:9 ap:10 ep:11 wo:f oos:12\n");
  ASSERT_EQ(got.size(), 17u);
  EXPECT_EQ(got.front(), "node_drbd_connected{device=drbd0} 1");
  EXPECT_EQ(got.back(), "node_drbd_out_of_sync_bytes{device=drbd0} 12288");
}

TEST(DRBD, MissingFileIsNoError) {
  TempProc proc;
  auto c = DRBDCollector::NewDRBDCollector();
  Collected got;
  // A missing /proc/drbd counts as success with no samples.
  EXPECT_TRUE((*c)->Collect(got));
  EXPECT_TRUE(got.samples.empty());
}

TEST(DRBD, ReadErrorEndsTheScanWithAnError) {
  TempProc proc;
  // A directory opens but fails on read, and the error names its path.
  std::filesystem::create_directory(proc.root() / "drbd");  // opens, but cannot be read
  auto c = DRBDCollector::NewDRBDCollector();
  Collected got;
  auto st = (*c)->Collect(got);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "error scanning DRBD stats: read " +
                                      (proc.root() / "drbd").string() + ": is a directory");
  EXPECT_TRUE(got.samples.empty());
}

TEST(DRBD, FifoDoesNotStallTheScrape) {
  TempProc proc;
  ASSERT_EQ(mkfifo((proc.root() / "drbd").c_str(), 0600), 0);
  auto c = DRBDCollector::NewDRBDCollector();
  Collected got;
  // The test passes only if Collect returns rather than waiting for a writer.
  EXPECT_TRUE((*c)->Collect(got));  // no writer: an empty file
  EXPECT_TRUE(got.samples.empty());
}

TEST(DRBD, OverlongWordStopsTheScanKeepingEarlierSamples) {
  // kMaxWord characters is the longest word accepted. One more ends the scan with "token too long"
  // but keeps the samples already sent.
  const std::string longest(drbdWordScanner::kMaxWord, 'x');
  Status st;
  EXPECT_EQ(Scrape("al:1 " + longest + " al:2", &st),
            (Lines{"node_drbd_activitylog_writes_total{device=unknown} 1",
                   "node_drbd_activitylog_writes_total{device=unknown} 2"}));
  EXPECT_TRUE(st);
  EXPECT_EQ(Scrape("al:1 " + longest + "x al:2", &st),
            (Lines{"node_drbd_activitylog_writes_total{device=unknown} 1"}));
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "error scanning DRBD stats: token too long");
  // The longest word as the file's last bytes.
  EXPECT_EQ(Scrape("al:3 " + longest, &st),
            (Lines{"node_drbd_activitylog_writes_total{device=unknown} 3"}));
  EXPECT_TRUE(st);
}

TEST(DRBD, WordsAcrossReadBuffers) {
  // Many devices make the scanner refill its buffer mid-word.
  std::string content;
  Lines want;
  // 2000 devices give enough bytes to cross read-buffer boundaries. Each device N expects an
  // epochs sample of value N.
  for (int i = 0; i < 2000; ++i) {
    const std::string n = std::to_string(i);
    content.append(" ").append(n).append(":\n\tep:").append(n);
    // The doubled braces are fmt's escape for literal braces.
    want.push_back(fmt::format("node_drbd_epochs{{device=drbd{}}} {}", n, n));
  }
  EXPECT_EQ(Scrape(content), want);
}

TEST(DRBD, DebugRecords) {
  char* buf = nullptr;
  size_t size = 0;
  // open_memstream writes into a growing heap buffer. buf and size are valid after fclose, and buf
  // must then be freed.
  FILE* out = open_memstream(&buf, &size);
  auto log = std::make_shared<logger::StructuredLogger>(out, logger::SlogLevel::kDebug);
  Scrape("C ep:abc ro:Primary wo:f", nullptr, log);
  fclose(out);
  const std::string text(buf, size);
  free(buf);
  // The records are: a word with no colon, a non-numeric value (its err text varies, so the match
  // stops there), a one-part pair and an unhandled key.
  for (const char* want : {
           " DEBUG skipping invalid key:value pair field=C\n",
           " DEBUG failed to parse numerical value key=ep value=abc err=",
           " DEBUG invalid string pair format key=ro value=Primary\n",
           " DEBUG unhandled key-value pair key=wo value=f\n",
       }) {
    EXPECT_NE(text.find(want), std::string::npos) << want << "\nin:\n" << text;
  }
}

}  // namespace
}  // namespace telvorn::metrics
