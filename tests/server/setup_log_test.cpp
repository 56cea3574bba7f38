/*
 * Checks setupLog in two cases. A bad maximum size returns an error and logs it while the startup
 * logger keeps working; a good config moves the service logger to a size-rotated file filtered by
 * level.
 */
#include "server/setup_log.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "logger/init.h"
#include "support/capture_log.h"
#include "support/temp_dir.h"

namespace telvorn::server {
namespace {

TEST(SetupLog, UnusableSizeFailsAndKeepsStartUpLogging) {
  struct Case {
    const char* size;
    const char* error;
    const char* logged;  // the error as the plain text format quotes it
  } cases[] = {
      {"", "invalid size number \"\"", "invalid size number \\\"\\\""},
      {"10 parsecs", "unhandled size name: parsecs", "unhandled size name: parsecs"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    testing::CaptureLog cap;
    logger::Config logging;
    logging.MaxSize = c.size;
    const Status s = setupLog(logging);
    ASSERT_FALSE(s.has_value());
    EXPECT_EQ(s.error().message(), c.error);
    // Logging after the failure still reaches the captured startup output, so a failed setup
    // leaves the earlier logger in place.
    logger::ServiceLogger().Info("still here");
    EXPECT_EQ(cap.all(), std::string("level=error msg=\"Parsing log size failed: ") + c.logged +
                             "\"\nlevel=info msg=\"still here\"\n");
  }
}

TEST(SetupLog, SwitchesToTheRotatedFileAtTheLevel) {
  testing::TempDir dir;
  testing::CaptureLog cap;
  logger::Config logging;
  logging.Level = "warn";
  logging.LogPath = dir / "new/dir/telvorn.log";
  logging.MaxSize = "1KB";
  ASSERT_TRUE(setupLog(logging).has_value());
  EXPECT_TRUE(std::filesystem::is_directory(dir / "new/dir"));
  logger::ServiceLogger().Info("below the level");
  for (int i = 0; i < 30; ++i) logger::ServiceLogger().Warn("a warning of some fifty bytes or so");
  // InitDefaultLog switches back to the default logger. Nothing was captured, because the Info
  // record was below warn and every warning went to the file.
  logger::InitDefaultLog();
  EXPECT_EQ(cap.all(), "");
  // 1KB is 1000 bytes: the records went into the file, then into a new one.
  ASSERT_TRUE(std::filesystem::exists(logging.LogPath + ".1"));
  const auto first = std::filesystem::file_size(logging.LogPath + ".1");
  EXPECT_GT(first, 1000u);
  EXPECT_LT(first, 1200u);
  std::ifstream in(logging.LogPath);
  std::string line;
  std::getline(in, line);
  // Records in the file begin with the level tag and carry the calling source file and line.
  EXPECT_EQ(line.rfind("[WARNING] ", 0), 0u) << line;
  EXPECT_NE(line.find("  [tests/server/setup_log_test.cpp:"), std::string::npos) << line;
}

}  // namespace
}  // namespace telvorn::server
