/*
 * Runs loadConfig on missing, empty, mistyped and valid YAML files and checks both the log it
 * writes and the port and address it leaves in the config.
 */
#include "server/load_config.h"

#include <fstream>

#include <gtest/gtest.h>

#include "support/capture_log.h"
#include "support/temp_dir.h"

namespace telvorn::server {
namespace {

TEST(LoadConfig, MessagesAndOutcome) {
  testing::TempDir dir;
  std::ofstream(dir / "empty.yaml") << "";
  std::ofstream(dir / "quoted.yaml") << "address: 10.1.1.1\nport: \"9200\"\n";
  std::ofstream(dir / "good.yaml") << "port: 9300\nlog:\n  level: info\n";
  struct Case {
    std::string file;
    std::string log;
    int64_t port;
    std::string address;
  } cases[] = {
      {"missing.yaml",
       "level=error msg=\"Failed to read config file: open " + (dir / "missing.yaml") +
           ": no such file or directory\"\nlevel=info msg=\"Use default config\"\n",
       9125, "0.0.0.0"},
      {"empty.yaml",
       "level=info msg=\"Loaded config file from: " + (dir / "empty.yaml") +
           "\"\nlevel=info msg=\"CommonConfig file loaded\"\n",
       9125, "0.0.0.0"},
      {"quoted.yaml",
       "level=error msg=\"Failed to parse config file: yaml: line 2: cannot decode \\\"9200\\\" "
       "into an integer (port)\"\nlevel=info msg=\"Use default config\"\n",
       9125, "0.0.0.0"},
      {"good.yaml",
       "level=info msg=\"Loaded config file from: " + (dir / "good.yaml") +
           "\"\nlevel=info msg=\"CommonConfig file loaded\"\n",
       9300, "0.0.0.0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    testing::CaptureLog cap;
    // Each case starts from DefaultConfig, with port 9125 and address 0.0.0.0. A read or parse
    // failure logs the error and leaves every field at its default, so the quoted file's address
    // is not applied either. An empty file counts as loaded and changes nothing.
    exporter::Config common = exporter::DefaultConfig();
    loadConfig(common, dir / c.file);
    EXPECT_EQ(cap.all(), c.log);
    EXPECT_EQ(common.Port, c.port);
    EXPECT_EQ(common.Address, c.address);
  }
}

}  // namespace
}  // namespace telvorn::server
