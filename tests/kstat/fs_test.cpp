/*
 * Tests the low-level file helpers: opening a sysfs or procfs root, whole-file and bounded reads,
 * one-read sysfs attributes, reusable FileBuffer reads and sorted directory listing. It also
 * covers the clock source reader built on these helpers and LazyFS's deferred open. TempDir gives
 * each test a fresh mkdtemp directory and removes it on destruction. The cases fix the error
 * messages and kinds that callers depend on, and show that reads end on FIFOs and on endless
 * files.
 */
#include "kstat/fs.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kstat/clocksource.h"
#include "kstat/lazy_fs.h"

namespace telvorn::kstat {
namespace {

namespace stdfs = std::filesystem;

// Scratch directory; Write creates missing parents, so callers can pass nested relative paths.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (stdfs::temp_directory_path() / "telvorn-kstat-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, which is why the template is a mutable string.
    path_ = mkdtemp(tmpl.data());
  }
  ~TempDir() { stdfs::remove_all(path_); }
  const stdfs::path& path() const { return path_; }
  void Write(const std::string& rel, const std::string& content) const {
    stdfs::create_directories((path_ / rel).parent_path());
    std::ofstream(path_ / rel, std::ios::binary) << content;
  }

 private:
  stdfs::path path_;
};

TEST(FS, OpenChecksTheRoot) {
  TempDir dir;
  dir.Write("file", "x");
  // For either kind, the root only has to be an existing directory.
  EXPECT_TRUE(FS::OpenSys(dir.path().string()));
  EXPECT_TRUE(FS::OpenProc(dir.path().string()));

  auto missing = FS::OpenSys((dir.path() / "nope").string());
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Is(ErrorKind::kNotExist));

  auto file = FS::OpenProc((dir.path() / "file").string());
  ASSERT_FALSE(file);
  // A path that exists but is not a directory fails, and the message names the reason.
  EXPECT_NE(file.error().message().find("is not a directory"), std::string::npos);
}

TEST(FS, ReadFileReadsPastOneChunk) {
  TempDir dir;
  // 100000 bytes is more than one read chunk, so ReadFile has to keep reading until end of file.
  const std::string big(100000, 'x');
  dir.Write("big", big);
  auto got = ReadFile((dir.path() / "big").string());
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, big);
  auto missing = ReadFile((dir.path() / "none").string());
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Is(ErrorKind::kNotExist));
  // Messages take the form "op path: reason".
  EXPECT_EQ(missing.error().message(),
            "open " + (dir.path() / "none").string() + ": no such file or directory");
}

TEST(FS, SysAttrIsOneTrimmedReadOfAtMost128Bytes) {
  TempDir dir;
  dir.Write("short", "  tsc hpet \n");
  // 132 bytes. The single read takes the first 128: 120 'a', a blank and "bcdefgh". The tail
  // "ijkl" is never seen.
  dir.Write("long", std::string(120, 'a') + " bcdefghijkl");
  auto s = ReadSysAttr((dir.path() / "short").string());
  ASSERT_TRUE(s);
  EXPECT_EQ(*s, "tsc hpet");
  auto l = ReadSysAttr((dir.path() / "long").string());
  ASSERT_TRUE(l);
  EXPECT_EQ(*l, std::string(120, 'a') + " bcdefgh");
}

// A FIFO without a writer reads as empty instead of blocking; a file that
// never ends stops at the bound (or, for an attribute, after its one read).
TEST(FS, ReadsEndOnFifosAndEndlessFiles) {
  TempDir dir;
  const std::string fifo = (dir.path() / "fifo").string();
  const std::string zero = (dir.path() / "zero").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // /dev/zero never reaches end of file.
  stdfs::create_symlink("/dev/zero", zero);
  using Read = std::function<Result<std::string>(const std::string&)>;
  const Read file = [](const std::string& p) { return ReadFile(p); };
  // The view is copied into a string so that all four readers share one signature.
  const Read view = [](const std::string& p) -> Result<std::string> {
    auto v = ReadFileView(p);
    if (!v) return std::unexpected(v.error());
    return std::string(*v);
  };
  const Read prefix = [](const std::string& p) -> Result<std::string> {
    auto v = ReadFilePrefixView(p, 1000);
    if (!v) return std::unexpected(v.error());
    return std::string(*v);
  };
  const Read attr = [](const std::string& p) { return ReadSysAttr(p); };
  // ReadFile gives up with this error instead of growing without bound, while the bounded readers
  // return exactly their limit.
  const std::string too_large = "read " + zero + ": file too large";
  const struct {
    const char* name;
    Read read;
    std::string path;
    std::optional<size_t> size;  // absent: the read fails with `error`
    std::string error;
  } cases[] = {
      {"ReadFile, FIFO", file, fifo, 0, ""},
      {"ReadFileView, FIFO", view, fifo, 0, ""},
      {"ReadSysAttr, FIFO", attr, fifo, 0, ""},
      {"ReadFile, endless", file, zero, std::nullopt, too_large},
      {"ReadFilePrefixView, endless", prefix, zero, 1000, ""},
      {"ReadSysAttr, endless", attr, zero, 128, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = c.read(c.path);
    if (c.size) {
      ASSERT_TRUE(got) << got.error().message();
      EXPECT_EQ(got->size(), *c.size);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().message(), c.error);
    }
  }
}

// Read returns an errno value, 0 on success. A file of exactly the limit fits, and one byte over
// returns EFBIG.
TEST(FS, FileBufferTakesAFileOfExactlyItsLimit) {
  TempDir dir;
  dir.Write("long", std::string(5000, 'x'));
  dir.Write("short", "ab");
  const std::string long_path = (dir.path() / "long").string();
  FileBuffer buf;
  EXPECT_EQ(buf.Read(long_path, 5000), 0);
  EXPECT_EQ(buf.text().size(), 5000u);
  // 5000 bytes against a limit of 4999.
  EXPECT_EQ(buf.Read(long_path, 4999), EFBIG);
  EXPECT_EQ(buf.Read((dir.path() / "short").string(), 4999), 0);
  EXPECT_EQ(buf.text(), "ab");  // nothing left over from the longer file
}

TEST(FS, ListDirIsInByteOrder) {
  TempDir dir;
  // Each name becomes a directory because a file is written inside it.
  for (const char* n : {"b", "a10", "a2", "A"}) dir.Write(std::string(n) + "/x", "");
  auto names = ListDir(dir.path().string());
  ASSERT_TRUE(names);
  // Plain byte comparison puts 'A' before any lowercase letter, and "a10" before "a2" because '1'
  // < '2'.
  EXPECT_EQ(*names, (std::vector<std::string>{"A", "a10", "a2", "b"}));
}

TEST(ClockSources, ListedInByteOrderWithTheirFiles) {
  TempDir dir;
  const std::string base = "devices/system/clocksource/";
  for (const char* n : {"clocksource0", "clocksource10", "clocksource2"}) {
    // Each available list ends with its own directory name, so the text shows which files went
    // with which entry.
    dir.Write(base + n + "/available_clocksource", std::string("tsc ") + n + "\n");
    dir.Write(base + n + "/current_clocksource", "tsc\n");
  }
  dir.Write(base + "clocksourcex/available_clocksource", "ignored");  // no digit
  auto fs = FS::OpenSys(dir.path().string());
  ASSERT_TRUE(fs);
  auto list = ReadClockSources(*fs);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 3u);
  // The name is the part after "clocksource". Byte order puts "10" second.
  EXPECT_EQ((*list)[1].name, "10");
  // Each entry prints as "{name [available...] current}" inside one bracketed list.
  EXPECT_EQ(ClockSourcesText(*list),
            "[{0 [tsc clocksource0] tsc} {10 [tsc clocksource10] tsc} "
            "{2 [tsc clocksource2] tsc}]");

  // One directory without its current file fails the whole list.
  dir.Write(base + "clocksource3/available_clocksource", "tsc\n");
  EXPECT_FALSE(ReadClockSources(*fs));
}

// An absent clocksource directory yields an empty list rather than an error.
TEST(ClockSources, MissingDirectoryIsAnEmptyList) {
  TempDir dir;
  auto fs = FS::OpenSys(dir.path().string());
  ASSERT_TRUE(fs);
  auto list = ReadClockSources(*fs);
  ASSERT_TRUE(list);
  EXPECT_TRUE(list->empty());
}

TEST(LazyFS, FailedOpenIsRetriedAndOverlappingFirstUsesAgree) {
  TempDir dir;
  const std::string root = (dir.path() / "proc").string();
  // The root comes from TELVORN_PROCFS. It names a directory not yet created, so the first open
  // fails.
  setenv("TELVORN_PROCFS", root.c_str(), 1);
  LazyFS lazy(LazyFS::Kind::kProc);

  auto first = lazy.Get();
  ASSERT_FALSE(first);
  // The open error is wrapped with a prefix and keeps its kind.
  EXPECT_TRUE(first.error().message().starts_with("failed to open procfs: "));
  EXPECT_TRUE(first.error().Is(ErrorKind::kNotExist));
  // A failed open leaves the LazyFS not ready, so a later Get tries again.
  EXPECT_FALSE(lazy.ready());

  stdfs::create_directories(root);
  std::vector<const FS*> seen(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < seen.size(); ++i) {
    // Eight threads race on the first successful Get, and every one must receive the same FS
    // pointer.
    threads.emplace_back([&, i] {
      auto r = lazy.Get();
      seen[i] = r ? *r : nullptr;
    });
  }
  for (auto& t : threads) t.join();
  // The variable is unset only after all threads have joined, so every Get runs with it set.
  unsetenv("TELVORN_PROCFS");
  for (const FS* p : seen) {
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p, seen[0]);
  }
  EXPECT_EQ(seen[0]->root(), root);
}

}  // namespace
}  // namespace telvorn::kstat
