/*
 * Tests the time collector against a temporary sysfs tree named by TELVORN_SYSFS, with TZ set
 * empty so that the zone is UTC. A scrape sends the wall time and the zone offset, then, for each
 * clocksource device, its available sources followed by its current one. If a device's current
 * file is missing, every clocksource sample is dropped. LocalZone is tested separately on how it
 * maps TZ values to a zone or falls back to UTC.
 */
#include "metrics/time.h"

#include "metrics/local_zone.h"

#include <stdlib.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace telvorn::metrics {
namespace {

namespace stdfs = std::filesystem;

struct Collected : SampleSink {
  std::vector<expo::Sample> samples;
  void Send(expo::Sample s) override { samples.push_back(std::move(s)); }
};

// Name and labels only, with no value, so the ever-changing time sample still compares equal.
std::string Line(const expo::Sample& s) {
  std::string out = s.desc().name();
  for (size_t i = 0; i < s.label_values().size(); ++i) {
    out += (i == 0 ? "{" : ",") + s.desc().labels()[i] + "=" + s.label_values()[i];
  }
  if (!s.label_values().empty()) out += "}";
  return out;
}

class TimeCollectorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (stdfs::temp_directory_path() / "telvorn-time-XXXXXX").string();
    root_ = mkdtemp(tmpl.data());
    setenv("TZ", "", 1);  // UTC, whatever the machine's zone
    setenv("TELVORN_SYSFS", root_.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("TELVORN_SYSFS");
    stdfs::remove_all(root_);
  }
  void Write(const std::string& rel, const std::string& content) {
    stdfs::create_directories((root_ / rel).parent_path());
    std::ofstream(root_ / rel) << content;
  }
  std::vector<std::string> Scrape() {
    // Each call builds a new collector and requires Collect to succeed, even when sysfs files are
    // missing.
    auto c = TimeCollector::NewTimeCollector();
    EXPECT_TRUE(c);
    Collected got;
    EXPECT_TRUE((*c)->Collect(got));
    std::vector<std::string> lines;
    for (const auto& s : got.samples) lines.push_back(Line(s));
    return lines;
  }

  stdfs::path root_;
};

TEST_F(TimeCollectorTest, OneClocksourceGivesAvailableThenCurrentSamples) {
  Write("devices/system/clocksource/clocksource0/available_clocksource", "tsc hpet acpi_pm\n");
  Write("devices/system/clocksource/clocksource0/current_clocksource", "tsc\n");
  EXPECT_EQ(Scrape(), (std::vector<std::string>{
                          "node_time_seconds",
                          "node_time_zone_offset_seconds{time_zone=UTC}",
                          "node_time_clocksource_available_info{device=0,clocksource=tsc}",
                          "node_time_clocksource_available_info{device=0,clocksource=hpet}",
                          "node_time_clocksource_available_info{device=0,clocksource=acpi_pm}",
                          "node_time_clocksource_current_info{device=0,clocksource=tsc}",
                      }));
}

// Only device 1 lacks its current file, yet device 0's complete pair is dropped too.
TEST_F(TimeCollectorTest, AMissingCurrentFileDropsEveryClocksourceSample) {
  Write("devices/system/clocksource/clocksource0/available_clocksource", "tsc\n");
  Write("devices/system/clocksource/clocksource0/current_clocksource", "tsc\n");
  Write("devices/system/clocksource/clocksource1/available_clocksource", "hpet\n");
  EXPECT_EQ(Scrape(), (std::vector<std::string>{"node_time_seconds",
                                                 "node_time_zone_offset_seconds{time_zone=UTC}"}));
}

TEST_F(TimeCollectorTest, NoClocksourceDirectoryOrNoSysfsStillSendsTimeAndZone) {
  EXPECT_EQ(Scrape().size(), 2u);
  // A root that does not exist still gives the time and zone samples.
  setenv("TELVORN_SYSFS", (root_ / "missing").c_str(), 1);
  EXPECT_EQ(Scrape().size(), 2u);
}

TEST(TimeZone, EmptyTZIsUTCWithOffsetZero) {
  // The zone is settled once per process; this test runs in its own process.
  setenv("TZ", "", 1);
  auto c = TimeCollector::NewTimeCollector();
  ASSERT_TRUE(c);
  Collected got;
  ASSERT_TRUE((*c)->Collect(got));
  ASSERT_GE(got.samples.size(), 2u);
  // The zone sample comes second, after the time.
  const auto& zone = got.samples[1];
  EXPECT_EQ(zone.desc().name(), "node_time_zone_offset_seconds");
  EXPECT_EQ(zone.label_values(), std::vector<std::string>{"UTC"});
  EXPECT_EQ(zone.value(), 0);
  // The time value is the wall clock in seconds.
  EXPECT_NEAR(got.samples[0].value(), static_cast<double>(std::time(nullptr)), 2.0);
}

TEST(TimeZone, TheRuleForTZ) {
  // The Kolkata cases expect that zone only when the zone database has its file; otherwise they
  // expect the UTC fallback.
  const bool have_db = stdfs::exists("/usr/share/zoneinfo/Asia/Kolkata");
  // The zone's own abbreviation and offset need the process's TZ to name it.
  setenv("TZ", "Asia/Kolkata", 1);
  tzset();
  struct Case {
    const char* tz;
    bool utc;
  } cases[] = {
      {"", true},        {"UTC", true},          {":UTC", true},
      {"No/Such_Zone", true}, {"/no/such/file", true}, {"../../etc/passwd", true},
      {"Asia/Kolkata", !have_db}, {":Asia/Kolkata", !have_db},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tz);
    const LocalZone zone(c.tz);
    EXPECT_EQ(zone.utc(), c.utc);
    const LocalZone::At at = zone.Lookup(std::time(nullptr));
    if (c.utc) {
      EXPECT_EQ(at.abbreviation, "UTC");
      EXPECT_EQ(at.offset, 0);
    } else {
      EXPECT_EQ(at.abbreviation, "IST");  // no summer time: always +5:30
      // 19800 s is 5 h 30 min.
      EXPECT_EQ(at.offset, 19800);
    }
  }
  // Unset so later tests in the same process do not see this zone.
  unsetenv("TZ");
}

}  // namespace
}  // namespace telvorn::metrics
