/*
 * Tests the /proc/cgroups parser. ParseCgroupSummaries turns the text into one summary per
 * subsystem line, kept in file order. ReadCgroupSummaries reads the file through an FS opened on a
 * procfs root. The cases pin the accepted line shapes, the 65535-byte line limit and the
 * one-mebibyte read bound.
 */
#include "kstat/cgroups.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace telvorn::kstat {
namespace {

TEST(Cgroups, SummariesInFileOrder) {
  // Lines starting with '#' are skipped and fields may be split by tabs. Text after the fourth
  // field is ignored, a leading '+' or '-' is accepted on numbers, and the last line needs no
  // newline.
  auto got = ParseCgroupSummaries(
      "#subsys_name\thierarchy\tnum_cgroups\tenabled\n"
      "cpuset\t0\t1\t1\n"
      "memory\t3\t57\t1 extra fields\n"
      "rdma\t+0\t-1\t0");
  ASSERT_TRUE(got) << got.error().message();
  ASSERT_EQ(got->size(), 3u);
  EXPECT_EQ((*got)[0].SubsysName, "cpuset");
  EXPECT_EQ((*got)[0].Cgroups, 1);
  EXPECT_EQ((*got)[1].SubsysName, "memory");
  EXPECT_EQ((*got)[1].Hierarchy, 3);
  EXPECT_EQ((*got)[1].Cgroups, 57);
  EXPECT_EQ((*got)[1].Enabled, 1);
  EXPECT_EQ((*got)[2].Cgroups, -1);
  EXPECT_EQ((*got)[2].Enabled, 0);
}

TEST(Cgroups, AcceptedAndRejectedFiles) {
  // "cpu 0 1 1" is 9 bytes, so this line is exactly 65535 bytes before its newline. One more space
  // makes it 65536 bytes, and the parse fails.
  const std::string longest = "cpu 0 1 1" + std::string(65535 - 9, ' ');
  const struct {
    const char* name;
    std::string text;
    bool ok;
  } cases[] = {
      {"empty file", "", true},
      {"header only, whatever it holds", "# x\n#\n", true},
      {"line of 65535 bytes", longest + "\n", true},
      {"line of 65536 bytes", longest + " \n", false},
      {"three fields", "cpu 0 1 1\nmemory 0 57\n", false},
      {"count not decimal", "cpu 0 0x1 1\n", false},
      {"count not a number", "cpu 0 many 1\n", false},
      {"enabled over 64 bits", "cpu 0 1 9223372036854775808\n", false},
      {"empty line between lines", "cpu 0 1 1\n\nmemory 0 57 1\n", false},
      {"header not in the first column", " #subsys_name hierarchy\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = ParseCgroupSummaries(c.text);
    // Every rejected file reports an error of kind kParse.
    ASSERT_EQ(got.has_value(), c.ok);
    if (!c.ok) {
      EXPECT_TRUE(got.error().Is(ErrorKind::kParse));
    }
  }
}

TEST(Cgroups, ReadsAtMostTheFirstMebibyte) {
  std::string tmpl = (std::filesystem::temp_directory_path() / "telvorn-cgroups-XXXXXX").string();
  // An empty temporary directory is the procfs root, so the first read finds no cgroups file and
  // reports kNotExist.
  const std::filesystem::path root = mkdtemp(tmpl.data());
  auto proc = FS::OpenProc(root.string());
  ASSERT_TRUE(proc);
  EXPECT_TRUE(ReadCgroupSummaries(*proc).error().Is(ErrorKind::kNotExist));

  // 65536 lines of 16 bytes fill the mebibyte exactly; the bad line after
  // them is never read.
  {
    std::ofstream out(root / "cgroups", std::ios::binary);
    // 65536 lines of 16 bytes come to 1048576 bytes.
    for (int i = 0; i < 65536; ++i) out << "cpu    0  1   1\n";
    out << "broken\n";
  }
  auto got = ReadCgroupSummaries(*proc);
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(got->size(), 65536u);
  std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace telvorn::kstat
