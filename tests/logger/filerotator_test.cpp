/*
 * Drives FileRotator, which appends records to a base file. Once that file is over its size limit
 * or older than its maximum age, it shifts the file to numbered copies .1 to .4 before writing.
 * The tests cover where rotation happens, the order of kept records and a file left by an earlier
 * run. They also cover directory creation and how open, rotation and short-write failures are
 * reported and retried. A clock function can be passed so age can be stepped exactly, and
 * FileSizeLimit lowers RLIMIT_FSIZE to force short writes.
 */
#include "logger/filerotator.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace telvorn::logger {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::system_clock;

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A 100-byte record carrying its sequence number.
std::string Rec(int n) {
  // "record " and a five-digit number with its space take 13 bytes. Padding to 99 with 'x' plus a
  // line feed makes every record exactly 100 bytes, so byte counts convert directly to record
  // counts.
  std::string r = fmt::format("record {:05d} ", n);
  r.resize(99, 'x');
  return r + "\n";
}

// Counts every entry in dir, so the directory must hold only the rotator's files.
int CountFiles(const std::string& dir) {
  return static_cast<int>(std::distance(fs::directory_iterator(dir), fs::directory_iterator{}));
}

TEST(FileRotator, RotatesBySizeIntoFourNumberedFiles) {
  testing::TempDir dir;
  const std::string base = dir / "t.log";
  // With a 24h maximum age, only the 1000-byte size limit can trigger rotation here.
  FileRotator r(base, 1000, 24h);
  int n = 0;
  // Ten records make exactly 1000 bytes, which is not yet more than the
  // maximum; the eleventh passes it, and the twelfth opens a new file.
  for (; n < 11; ++n) ASSERT_TRUE(r.Write(Rec(n)).has_value());
  EXPECT_FALSE(fs::exists(base + ".1"));
  // Write reports the bytes it wrote, 100 for one record.
  ASSERT_EQ(r.Write(Rec(n++)).value(), 100u);
  // .1 holds records 0 to 10, 1100 bytes. Rotation happens before a write that finds the file
  // already over the limit, not when a write crosses it.
  EXPECT_EQ(fs::file_size(base + ".1"), 1100u);
  EXPECT_EQ(Slurp(base), Rec(11));

  // At 11 records per file, 88 records fill 8 files, of which the last five remain. That is
  // records 33 to 87, 5500 bytes, so first below is 88 - 55 = 33.
  for (; n < 11 * 8; ++n) {
    ASSERT_TRUE(r.Write(Rec(n)).has_value());
    // Checked after every write, so the file count never exceeds keepFiles at any step.
    ASSERT_LE(CountFiles(dir.path()), FileRotator::keepFiles);
  }
  ASSERT_EQ(CountFiles(dir.path()), 5);
  // Oldest to newest, the five files hold the latest records in order.
  std::string all;
  for (const char* suffix : {".4", ".3", ".2", ".1", ""}) all += Slurp(base + suffix);
  std::string want;
  const int first = n - static_cast<int>(all.size() / 100);
  for (int i = first; i < n; ++i) want += Rec(i);
  EXPECT_EQ(all, want);
  // Compares the 13-byte "record NNNNN " prefix, so a failure shows which record .4 starts with.
  EXPECT_EQ(Slurp(base + ".4").substr(0, 13), Rec(first).substr(0, 13));
}

TEST(FileRotator, AppendsToAnEarlierFileAndCountsItsSize) {
  testing::TempDir dir;
  const std::string base = dir / "t.log";
  std::ofstream(base) << std::string(499, 'o') << "\n";
  FileRotator r(base, 1000, 24h);
  for (int n = 0; n < 7; ++n) ASSERT_TRUE(r.Write(Rec(n)).has_value());
  // 500 + 6 records = 1100 bytes before the seventh, which rotates.
  EXPECT_EQ(Slurp(base + ".1"), std::string(499, 'o') + "\n" + Rec(0) + Rec(1) + Rec(2) +
                                    Rec(3) + Rec(4) + Rec(5));
  EXPECT_EQ(Slurp(base), Rec(6));
}

TEST(FileRotator, AnOldFileFromAnEarlierRunIsRotatedFirst) {
  testing::TempDir dir;
  const std::string base = dir / "t.log";
  std::ofstream(base) << "old\n";
  // Sets only the modification time, two hours back, and leaves the access time untouched through
  // UTIME_OMIT. With a 1h maximum age, the first Write must rotate the old file, so its age comes
  // from that modification time.
  const timespec times[2] = {{0, UTIME_OMIT}, {::time(nullptr) - 7200, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, base.c_str(), times, 0), 0);
  FileRotator r(base, 1000000, 1h);
  ASSERT_TRUE(r.Write("new\n").has_value());
  EXPECT_EQ(Slurp(base + ".1"), "old\n");
  EXPECT_EQ(Slurp(base), "new\n");
}

TEST(FileRotator, RotatesWhenOlderThanMaxAgeStrictly) {
  testing::TempDir dir;
  const std::string base = dir / "t.log";
  Clock::time_point now = Clock::now();
  // The clock lambda captures now by reference, so each later change to now is seen at the
  // rotator's next Write.
  FileRotator r(base, 1000000, 1h, [&] { return now; });
  ASSERT_TRUE(r.Write("a\n").has_value());
  // An age of exactly one hour is not over the maximum, so "b" joins "a"; one more nanosecond
  // triggers rotation.
  now += 1h;
  ASSERT_TRUE(r.Write("b\n").has_value());
  EXPECT_FALSE(fs::exists(base + ".1"));
  now += 1ns;
  ASSERT_TRUE(r.Write("c\n").has_value());
  EXPECT_EQ(Slurp(base + ".1"), "a\nb\n");
  // The new file's age starts at the rotation.
  now += 59min;
  ASSERT_TRUE(r.Write("d\n").has_value());
  EXPECT_EQ(Slurp(base), "c\nd\n");
}

TEST(FileRotator, CreatesMissingDirectoriesAtConstruction) {
  testing::TempDir dir;
  const std::string base = dir / "a/b/c/t.log";
  FileRotator r(base, 1000, 1h);
  struct stat st{};
  ASSERT_EQ(::stat((dir / "a/b/c").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  // The umask may clear permission bits, so only bits outside 0755 are required to be zero.
  EXPECT_EQ(st.st_mode & 0777 & ~0755, 0u);
  EXPECT_FALSE(fs::exists(base));  // nothing opened before the first record
  ASSERT_TRUE(r.Write("x\n").has_value());
  EXPECT_EQ(Slurp(base), "x\n");
}

TEST(FileRotator, OpenFailureIsRetriedOnTheNextRecord) {
  testing::TempDir dir;
  // A plain file where a directory should be makes opening the log fail with "not a directory".
  std::ofstream(dir / "blocker") << "a file where a directory should be";
  const std::string base = dir / "blocker/t.log";
  FileRotator r(base, 1000, 1h);
  const auto w = r.Write("lost\n");
  ASSERT_FALSE(w.has_value());
  // The message names the failing step and the full path. The record that failed is not kept for
  // later.
  EXPECT_EQ(w.error().message(), "stat " + base + ": not a directory");
  fs::remove(dir / "blocker");
  fs::create_directory(dir / "blocker");
  ASSERT_TRUE(r.Write("kept\n").has_value());
  EXPECT_EQ(Slurp(base), "kept\n");
}

TEST(FileRotator, FailedRotationIsRetriedInsteadOfLosingEveryLaterRecord) {
  testing::TempDir dir;
  const std::string base = dir / "t.log";
  // A directory in the place of the oldest copy cannot be removed.
  fs::create_directories(base + ".4/inside");
  // "first\n" is 6 bytes, over the 5-byte limit, so the next Write must rotate first. The
  // non-empty directory at .4 blocks that.
  FileRotator r(base, 5, 1h);
  ASSERT_TRUE(r.Write("first\n").has_value());
  const auto w = r.Write("second\n");
  ASSERT_FALSE(w.has_value());
  EXPECT_EQ(w.error().message(), "remove " + base + ".4: is a directory");
  EXPECT_FALSE(r.Write("third\n").has_value());  // still in the way

  fs::remove_all(base + ".4");
  ASSERT_TRUE(r.Write("fourth\n").has_value());
  // "second" and "third" were never written. The retry on "fourth" completes the shift, moving
  // "first" to .1.
  EXPECT_EQ(Slurp(base + ".1"), "first\n");
  EXPECT_EQ(Slurp(base), "fourth\n");
}

// Past the file-size limit a write stops short and the next one fails, the
// way they do on a full disk.
class FileSizeLimit {
 public:
  // Ignoring SIGXFSZ makes writes past the limit fail with "file too large" instead of ending the
  // process. Only the soft limit is lowered and the hard limit is kept, so the destructor can
  // restore the old value.
  explicit FileSizeLimit(rlim_t bytes) : old_signal_(std::signal(SIGXFSZ, SIG_IGN)) {
    ::getrlimit(RLIMIT_FSIZE, &old_);
    const rlimit low{bytes, old_.rlim_max};
    ::setrlimit(RLIMIT_FSIZE, &low);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, old_signal_);
  }

 private:
  rlimit old_{};
  void (*old_signal_)(int);
};

TEST(FileRotator, ARecordThatFitsOnlyInPartLeavesNothingOfItBehind) {
  for (const bool earlier : {false, true}) {
    SCOPED_TRACE(earlier ? "appended to an earlier file" : "a file of its own");
    testing::TempDir dir;
    const std::string base = dir / "t.log";
    if (earlier) std::ofstream(base) << Rec(99);
    FileRotator r(base, 1000, 24h);
    ASSERT_TRUE(r.Write(Rec(0)).has_value());
    const auto w = [&] {
      // The limit leaves room for 50 of the record's 100 bytes, so the write stops halfway. The
      // limit object ends inside the lambda, so later writes run unrestricted.
      FileSizeLimit limit(fs::file_size(base) + 50);
      return r.Write(Rec(1));
    }();
    ASSERT_FALSE(w.has_value());
    EXPECT_EQ(w.error().message(), "write " + base + ": file too large");
    ASSERT_TRUE(r.Write(Rec(2)).has_value());
    // The half-written Rec(1) must be gone, whether or not the file existed before the rotator
    // opened it.
    EXPECT_EQ(Slurp(base), (earlier ? Rec(99) : "") + Rec(0) + Rec(2));
  }
}

}  // namespace
}  // namespace telvorn::logger
