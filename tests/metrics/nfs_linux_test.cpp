// The NFS client and server collectors: registration and emission order, and
// the lazily opened /proc handle (failed open retried, overlapping first
// scrapes, a file that goes missing or bad).
#include "metrics/nfs_linux.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <latch>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "metrics/nfsd_linux.h"

namespace telvorn::metrics {
namespace {

namespace stdfs = std::filesystem;

// Fixture proc tree under the build-time TELVORN_FIXTURES directory; tests point TELVORN_PROCFS at
// it so that the collectors read fixed kernel files.
const stdfs::path kFixtureProc = stdfs::path(TELVORN_FIXTURES) / "proc";

// Keeps every sample in the order Collect sends it, so tests can check both counts and order.
struct Collected : SampleSink {
  std::vector<expo::Sample> samples;
  void Send(expo::Sample s) override { samples.push_back(std::move(s)); }
};

// Joins a sample's label values with commas, e.g. values {"4","Clone"} give "4,Clone"; a sample
// with no labels gives "".
std::string Labels(const expo::Sample& s) {
  std::string out;
  for (const std::string& v : s.label_values()) out += (out.empty() ? "" : ",") + v;
  return out;
}

// Widens a vector of one collector type into the exporter::Metric pointers that the scrape helpers
// take.
template <typename M>
std::vector<std::shared_ptr<exporter::Metric>> AsMetrics(std::vector<std::shared_ptr<M>> ms) {
  return {ms.begin(), ms.end()};
}

// The twenty collectors, client first, as the registration blocks run them.
std::vector<std::shared_ptr<exporter::Metric>> AllNFS() {
  auto all = AsMetrics(NewNFSMetrics());
  for (auto& m : NewNFSdMetrics()) all.push_back(m);
  return all;
}

// Samples per family name of one scrape of `metrics`.
std::map<std::string, size_t> Scrape(
    const std::vector<std::shared_ptr<exporter::Metric>>& metrics) {
  Collected c;
  for (const auto& m : metrics) m->Collect(c);
  std::map<std::string, size_t> n;
  // Counts are keyed by family name, so a family that sends nothing has no key at all, which the
  // empty() checks below rely on.
  for (const auto& s : c.samples) ++n[s.desc().name()];
  return n;
}

// Sums the counts of families whose names start with prefix; "node_nfs_" does not match
// "node_nfsd_..." names, because "_" and "d" differ at the ninth character.
size_t Total(const std::map<std::string, size_t>& n, const std::string& prefix) {
  size_t t = 0;
  for (const auto& [name, count] : n) {
    if (name.starts_with(prefix)) t += count;
  }
  return t;
}

TEST(NFSCollectors, RegistrationAndEmissionOrder) {
  setenv("TELVORN_PROCFS", kFixtureProc.c_str(), 1);
  const struct {
    std::vector<std::shared_ptr<exporter::Metric>> metrics;
    std::vector<std::pair<std::string, size_t>> families;  // name, samples
  } areas[] = {
      {AsMetrics(NewNFSMetrics()),
       {{"node_nfs_packets_total", 2},
        {"node_nfs_connections_total", 1},
        {"node_nfs_rpcs_total", 1},
        {"node_nfs_rpc_retransmissions_total", 1},
        {"node_nfs_rpc_authentication_refreshes_total", 1},
        {"node_nfs_requests_total", 99}}},
      {AsMetrics(NewNFSdMetrics()),
       {{"node_nfsd_reply_cache_hits_total", 1},
        {"node_nfsd_reply_cache_misses_total", 1},
        {"node_nfsd_reply_cache_nocache_total", 1},
        {"node_nfsd_file_handles_stale_total", 1},
        {"node_nfsd_disk_bytes_read_total", 1},
        {"node_nfsd_disk_bytes_written_total", 1},
        {"node_nfsd_server_threads", 1},
        {"node_nfsd_read_ahead_cache_size_blocks", 1},
        {"node_nfsd_read_ahead_cache_not_found_total", 1},
        {"node_nfsd_packets_total", 2},
        {"node_nfsd_connections_total", 1},
        {"node_nfsd_rpc_errors_total", 3},
        {"node_nfsd_server_rpcs_total", 1},
        {"node_nfsd_requests_total", 74}}},
  };
  // Checking the size first keeps families[i] in range for every metrics[i]; each collector must
  // then send exactly its listed count, all under that one family name.
  for (const auto& area : areas) {
    ASSERT_EQ(area.metrics.size(), area.families.size());
    for (size_t i = 0; i < area.metrics.size(); ++i) {
      SCOPED_TRACE(area.families[i].first);
      Collected c;
      area.metrics[i]->Collect(c);
      ASSERT_EQ(c.samples.size(), area.families[i].second);
      for (const auto& s : c.samples) EXPECT_EQ(s.desc().name(), area.families[i].first);
    }
  }

  // Within a family, samples go out in the order of the kernel's lists.
  Collected client, server;
  // Client indices 0 and 5 are packets and requests, and server indices 11 and 13 are RPC errors
  // and requests, so the request lists start after 2 client and 3 server samples.
  areas[0].metrics[0]->Collect(client);
  areas[0].metrics[5]->Collect(client);
  areas[1].metrics[11]->Collect(server);
  areas[1].metrics[13]->Collect(server);
  const auto& c = client.samples;
  const auto& s = server.samples;
  EXPECT_EQ(Labels(c[0]) + " " + Labels(c[1]), "udp tcp");
  EXPECT_EQ(Labels(c[2]), "2,Null");
  // The offsets follow the kernel's lists: client version 2 fills samples 2..19 (18 entries),
  // version 3 the next 22, and version 4 the remaining 59 of the 99.
  EXPECT_EQ(Labels(c[2 + 18]), "3,Null");
  EXPECT_EQ(Labels(c[2 + 40]), "4,Null");
  EXPECT_EQ(Labels(c.back()), "4,Clone");
  EXPECT_EQ(Labels(s[0]) + " " + Labels(s[1]) + " " + Labels(s[2]), "fmt auth cInt");
  EXPECT_EQ(Labels(s[3]), "2,GetAttr");
  // Server version 2 has 17 entries and version 3 has 21, which leaves 36 of the 74 requests for
  // version 4, ending at index 76.
  EXPECT_EQ(Labels(s[3 + 17]), "3,GetAttr");
  EXPECT_EQ(Labels(s[3 + 38]), "4,Access");
  EXPECT_EQ(Labels(s[3 + 72]), "4,RelLockOwner");
  EXPECT_EQ(Labels(s.back()), "4,WdelegGetattr");
}

// The handles are process-wide and opened once, so this needs a process in
// which no scrape has opened them yet (ctest runs each test on its own).
TEST(NFSCollectors, LazyOpenRetriedSharedAndFilesReadAfresh) {
  if (nfsFSReady() || nfsdFSReady()) GTEST_SKIP() << "an earlier test opened the handles";

  // Kept for the rest of the process: the handles stay rooted here.
  static const stdfs::path root = [] {
    std::string tmpl = (stdfs::temp_directory_path() / "telvorn-nfs-XXXXXX").string();
    // mkdtemp fills in the XXXXXX in place, so it is given the string's writable buffer.
    return stdfs::path(mkdtemp(tmpl.data()));
  }();
  // Its destructor runs at process exit, after every scrape, so the directory the handles point
  // into lasts until then.
  static const struct Cleanup {
    ~Cleanup() { stdfs::remove_all(root); }
  } cleanup;
  const stdfs::path rpc = root / "proc/net/rpc";
  // Recreates the rpc directory and copies both fixture files over whatever is there, undoing the
  // removals and bad writes made below.
  const auto restore = [&] {
    stdfs::create_directories(rpc);
    for (const char* f : {"nfs", "nfsd"}) {
      stdfs::copy_file(kFixtureProc / "net/rpc" / f, rpc / f,
                       stdfs::copy_options::overwrite_existing);
    }
  };
  const auto all = AllNFS();

  {
    SCOPED_TRACE("no /proc: nothing, and the open is tried again");
    setenv("TELVORN_PROCFS", (root / "proc").c_str(), 1);
    EXPECT_TRUE(Scrape(all).empty());
    EXPECT_FALSE(nfsFSReady());
    // Two calls that both fail show that a failed open is not remembered and is tried again.
    EXPECT_FALSE(initNFSdFS());
    // rfind at position 0 succeeds only if the message begins with the prefix.
    EXPECT_EQ(initNFSdFS().error().message().rfind("failed to open procfs: ", 0), 0u);
  }
  {
    SCOPED_TRACE("overlapping first scrapes");
    restore();
    constexpr int kThreads = 8;
    // The latch releases all eight threads at once, so their first scrapes overlap on the unopened
    // handles.
    std::latch start(kThreads);
    std::vector<std::map<std::string, size_t>> got(kThreads);
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        start.arrive_and_wait();
        got[t] = Scrape(all);
      });
    }
    // Clearing the jthreads joins them, so got is complete before it is read.
    threads.clear();
    for (const auto& n : got) {
      // 105 = 2+1+1+1+1+99 client samples; 90 = nine single-sample families + 2 + 1 + 3 + 1 + 74
      // server samples, as listed in the first test.
      EXPECT_EQ(Total(n, "node_nfs_"), 105u);
      EXPECT_EQ(Total(n, "node_nfsd_"), 90u);
    }
    EXPECT_TRUE(nfsFSReady());
    EXPECT_TRUE(nfsdFSReady());
  }
  {
    SCOPED_TRACE("server file gone: its fourteen families vanish, the client's stay");
    stdfs::remove(rpc / "nfsd");
    // The open handle stays valid, but the file is read afresh on each scrape, so its removal
    // shows at once.
    const auto n = Scrape(all);
    EXPECT_EQ(Total(n, "node_nfsd_"), 0u);
    EXPECT_EQ(Total(n, "node_nfs_"), 105u);
  }
  {
    SCOPED_TRACE("bad lines: that file's families vanish");
    std::ofstream(rpc / "nfsd") << "rc 1 2 3\n\n";
    std::ofstream(rpc / "nfs") << "rpc 1 2 3 4\n";
    // Neither file parses, so not even the client's families remain.
    EXPECT_TRUE(Scrape(all).empty());
  }
  {
    SCOPED_TRACE("good files again");
    restore();
    // Good files bring every count back, so an earlier failed read leaves nothing stuck.
    const auto n = Scrape(all);
    EXPECT_EQ(Total(n, "node_nfs_"), 105u);
    EXPECT_EQ(Total(n, "node_nfsd_"), 90u);
  }
}

}  // namespace
}  // namespace telvorn::metrics
