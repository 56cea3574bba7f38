/*
 * Tests the process-wide logger returned by ServiceLogger: level filtering, routing write failures
 * to the error output, caller positions, and one whole record per write under concurrency. It also
 * covers Init's level-name parsing and rotator output, and LogOutput's echo to standard output.
 * Each test creates a CaptureLog before touching the shared logger and reads the text records back
 * through all(). The tests reconfigure that shared logger (level, outputs, formatter) rather than
 * building their own.
 */
#include "logger/logger.h"

#include <atomic>
#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include "logger/init.h"
#include "logger/output.h"
#include "support/capture_log.h"
#include "support/temp_dir.h"

namespace telvorn::logger {
namespace {

using testing::CaptureLog;
using testing::CaptureWriter;

TEST(Logger, LevelFilters) {
  CaptureLog cap;
  Logger& log = ServiceLogger();
  // At warning level, Debug and Info are dropped while Warn and Error pass.
  log.SetLevel(Level::kWarning);
  log.Debug("d");
  log.Info("i");
  log.Warn("w");
  log.Error("e");
  EXPECT_EQ(cap.all(), "level=warning msg=w\nlevel=error msg=e\n");
}

class FailingWriter : public Writer {
 public:
  // Every write fails, so each record takes the failure path.
  Result<size_t> Write(std::string_view) override { return Fail("disk gone"); }
};

TEST(Logger, WriteFailureGoesToErrorOutput) {
  CaptureLog cap;
  auto err = std::make_shared<CaptureWriter>();
  Logger& log = ServiceLogger();
  // The error output is set before the failing output so the failure message lands in err.
  log.SetErrorOutput(err);
  log.SetOutput(std::make_shared<FailingWriter>());
  log.Info("lost");
  // Points the error output back at descriptor 2, so the shared logger is not left writing into
  // this test's writer. The expected text is "Failed to write to log, " followed by the writer's
  // error.
  log.SetErrorOutput(std::make_shared<FdWriter>(2));
  EXPECT_EQ(err->all(), "Failed to write to log, disk gone\n");
}

TEST(Logger, CallerIsTheSourcePositionRelativeToTheTree) {
  CaptureLog cap;
  Logger& log = ServiceLogger();
  log.SetFormatter(std::make_shared<FileFormatter>());
  log.SetReportCaller(true);
  // The Info call must sit on the very next line, since the expected caller position is __LINE__ +
  // 1.
  const unsigned line = __LINE__ + 1;
  log.Info("here");
  // The position is the path relative to the source tree, followed by the line number.
  const std::string want = "  [tests/logger/logger_test.cpp:" + std::to_string(line) + "]: ";
  EXPECT_NE(cap.all().find(want), std::string::npos) << cap.all();
}

// Records from many threads reach the output whole and one at a time.
class OverlapCheckingWriter : public Writer {
 public:
  Result<size_t> Write(std::string_view bytes) override {
    // exchange returns the previous flag. A true result means another thread is already inside
    // Write, which counts as an overlap.
    if (inside_.exchange(true)) overlaps_++;
    // Yielding widens the window in which an unserialised logger would show an overlap.
    std::this_thread::yield();
    // A whole record ends in its only line feed. A missing or earlier line feed means a torn or
    // merged record.
    if (bytes.back() != '\n' || bytes.find('\n') != bytes.size() - 1) torn_++;
    writes_++;
    inside_ = false;
    return bytes.size();
  }
  std::atomic<bool> inside_{false};
  std::atomic<int> overlaps_{0}, torn_{0}, writes_{0};
};

TEST(Logger, OneWholeRecordPerWriteAcrossThreads) {
  CaptureLog cap;
  auto out = std::make_shared<OverlapCheckingWriter>();
  ServiceLogger().SetOutput(out);
  {
    // The jthreads join when this vector leaves the block, so the counters are read only after
    // every thread has finished.
    std::vector<std::jthread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([t] {
        for (int i = 0; i < 200; ++i) ServiceLogger().Info("record", {{"t", t}, {"i", i}});
      });
    }
  }
  // 4 threads times 200 records gives 800 writes.
  EXPECT_EQ(out->writes_, 800);
  EXPECT_EQ(out->overlaps_, 0);
  EXPECT_EQ(out->torn_, 0);
}

TEST(Init, LevelNames) {
  struct Case {
    const char* name;
    Level want;
    bool warned;
  } cases[] = {
      {"info", Level::kInfo, false},  {"Info", Level::kInfo, false},
      {"INFO", Level::kInfo, false},  {"warn", Level::kWarning, false},
      {"Debug", Level::kDebug, false}, {"error", Level::kWarning, true},
      {"warning", Level::kWarning, true}, {"", Level::kWarning, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CaptureLog cap;
    // Level names match regardless of case, and "warn" is the accepted spelling. "error",
    // "warning" and the empty name are unknown, so they fall back to warn and log two warnings
    // that quote the lowercased name.
    Init(nullptr, c.name);
    EXPECT_EQ(ServiceLogger().level(), c.want);
    if (c.warned) {
      std::string lower = c.name;
      for (char& ch : lower) ch = static_cast<char>(std::tolower(ch));
      EXPECT_EQ(cap.all(), "level=warning msg=\"unknown log level: " + lower +
                               ", use default level: warn\"\n"
                               "level=warning msg=\"support level is [debug,info,warn]\"\n");
    } else {
      EXPECT_EQ(cap.all(), "");
    }
  }
}

TEST(Init, RotatorBecomesTheOnlyOutputInTheFileFormat) {
  testing::TempDir dir;
  CaptureLog cap;
  const std::string path = dir / "sub/telvorn.log";
  // "ERROR" is unknown, so the level becomes warning and the Info below is dropped. CaptureLog
  // stays empty because the rotator is the only output.
  Init(NewFileRotator(path, 1000000, std::chrono::hours(1)), "ERROR");
  ServiceLogger().Info("not written at warning");
  ServiceLogger().Warn("written", {{"k", "v"}, {"err", Error("x")}});
  InitDefaultLog();
  EXPECT_EQ(cap.all(), "");

  std::FILE* f = std::fopen(path.c_str(), "r");
  ASSERT_NE(f, nullptr);
  std::string text(4096, '\0');
  text.resize(std::fread(text.data(), 1, text.size(), f));
  std::fclose(f);
  // Each line is in the file layout. The fraction is optional because trailing zeros are dropped.
  // The err field is absent because errors are left out of that layout.
  const std::regex want(
      R"(\[WARNING\] \d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?(Z|[+-]\d\d:\d\d)  \[src/logger/init\.cpp:\d+\]:  unknown log level: error, use default level: warn\n)"
      R"(\[WARNING\] [^ ]+  \[src/logger/init\.cpp:\d+\]:  support level is \[debug,info,warn\]\n)"
      R"(\[WARNING\] [^ ]+  \[tests/logger/logger_test\.cpp:\d+\]: k=v  written\n)");
  EXPECT_TRUE(std::regex_match(text, want)) << text;
}

TEST(LogOutput, StandardOutputUnchangedAndAnInfoRecord) {
  CaptureLog cap;
  ::testing::internal::CaptureStdout();
  // The text goes to standard output with no line feed added and is also logged as an info record.
  LogOutput("Shutting down {}...", "server");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Shutting down server...");
  EXPECT_EQ(cap.all(), "level=info msg=\"Shutting down server...\"\n");
}

}  // namespace
}  // namespace telvorn::logger
