/*
 * Checks the logger's time formatting and its text and file record layouts against exact expected
 * strings. FormatTime renders a time point in the process's local zone, with a trimmed fraction
 * and either an offset or Z. ZoneGuard pins that zone for one block so the expectations do not
 * depend on the host's setting. The TextFormatter cases cover quoting, escaping, key order and
 * terminal colour. FileFormatter is checked byte for byte.
 */
#include "logger/format.h"

#include <cstdlib>
#include <ctime>

#include <gtest/gtest.h>

namespace telvorn::logger {
namespace {

using std::chrono::system_clock;

// Fixes the process's zone for one test; "<+08>-8" needs no zone database.
class ZoneGuard {
 public:
  explicit ZoneGuard(const char* tz) {
    // Saves the previous TZ so the destructor can put it back. An unset TZ leaves old_ empty.
    if (const char* old = std::getenv("TZ")) old_ = old;
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  ~ZoneGuard() {
    // An empty old_ stands for both "unset" and "set to empty", and both are restored as unset.
    if (old_.empty()) ::unsetenv("TZ"); else ::setenv("TZ", old_.c_str(), 1);
    ::tzset();
  }

 private:
  std::string old_;
};

// Builds a time point from UTC calendar fields. timegm reads the tm as UTC, unlike mktime, so the
// result ignores the zone ZoneGuard sets. tm_year counts from 1900 and tm_mon from 0.
system_clock::time_point Utc(int y, int mo, int d, int h, int mi, int s) {
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  return system_clock::from_time_t(::timegm(&tm));
}

TEST(FormatTime, LayoutFractionAndZone) {
  using namespace std::chrono_literals;
  // This is 02:11:12 UTC. Under +08 it reads 10:11:12 on the same day, and under -03:30 it rolls
  // back to 22:41:12 on 28 February.
  const auto t = Utc(2025, 3, 1, 2, 11, 12);
  {
    ZoneGuard z("<+08>-8");
    // Trailing zeros of the fraction are dropped: 500ms prints as .5, 10us as .00001, and a whole
    // second prints no fraction at all.
    EXPECT_EQ(FormatTime(t + 500ms), "2025-03-01T10:11:12.5+08:00");
    EXPECT_EQ(FormatTime(t), "2025-03-01T10:11:12+08:00");
    EXPECT_EQ(FormatTime(t + 123456789ns), "2025-03-01T10:11:12.123456789+08:00");
  }
  {
    // POSIX TZ offsets count west as positive, so "3:30" here prints as -03:30.
    ZoneGuard z("<-0330>3:30");
    EXPECT_EQ(FormatTime(t + 10us), "2025-02-28T22:41:12.00001-03:30");
  }
  {
    ZoneGuard z("UTC0");
    // A zero offset prints as Z, not +00:00.
    EXPECT_EQ(FormatTime(t), "2025-03-01T02:11:12Z");
  }
}

TEST(TextFormatter, PlainLines) {
  // Fields print sorted by key whatever order they were added in. Values holding a space, colon,
  // equals sign or line feed are quoted, while the punctuation in the "allowed" case stays bare.
  struct Case {
    const char* name;
    Level level;
    const char* msg;
    std::vector<LogField> fields;
    const char* want;
  } cases[] = {
      {"bare", Level::kInfo, "hello", {}, "level=info msg=hello\n"},
      {"quoted message, fields by key", Level::kWarning, "two words",
       {{"b", "x y"}, {"a", 1}}, "level=warning msg=\"two words\" a=1 b=\"x y\"\n"},
      {"line feed escaped", Level::kError, "line\nbreak", {}, "level=error msg=\"line\\nbreak\"\n"},
      {"allowed punctuation stays bare", Level::kDebug, "a-b.c_d/e@f^g+h", {{"ok", true}},
       "level=debug msg=a-b.c_d/e@f^g+h ok=true\n"},
      {"colon and equals are quoted", Level::kInfo, "m", {{"u", "http://x"}, {"k", "a=b"}},
       "level=info msg=m k=\"a=b\" u=\"http://x\"\n"},
      {"empty value is bare", Level::kInfo, "m", {{"k", ""}}, "level=info msg=m k=\n"},
      {"error fields show their text", Level::kInfo, "m", {{"err", Error("boom!")}},
       "level=info msg=m err=\"boom!\"\n"},
  };
  // false turns colour off, which gives the key=value layout.
  const TextFormatter f(false);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Record r;
    r.level = c.level;
    r.message = c.msg;
    r.fields = c.fields;
    EXPECT_EQ(f.Format(r), c.want);
  }
}

TEST(TextFormatter, ColouredForTerminals) {
  Record r;
  r.level = Level::kWarning;
  r.message = "careful";
  r.fields = {{"k", "v w"}};
  // With colour the level is cut to four letters and wrapped in colour 33. The 7-character message
  // is padded to 44 columns, and each field key is coloured too.
  EXPECT_EQ(TextFormatter(true).Format(r),
            "\x1b[33mWARN\x1b[0m careful" + std::string(44 - 7, ' ') +
                " \x1b[33mk\x1b[0m=\"v w\"\n");
  r.level = Level::kDebug;
  r.fields.clear();
  // The 14 bytes are the 5-byte colour code, DEBU, the 4-byte reset and a space.
  EXPECT_EQ(TextFormatter(true).Format(r).substr(0, 14), "\x1b[37mDEBU\x1b[0m ");
}

TEST(FileFormatter, ExactBytes) {
  using namespace std::chrono_literals;
  ZoneGuard z("<+08>-8");
  Record r;
  r.level = Level::kInfo;
  // Under the +08 zone this time prints as 10:11:12.5+08:00.
  r.time = Utc(2025, 3, 1, 2, 11, 12) + 500ms;
  r.message = "Loaded\n";
  r.fields = {{"path", "/x y"}, {"n", 3}, {"ok", true}, {"err", Error("boom")}, {"ratio", 0.5},
              {"at", Utc(2025, 3, 1, 2, 11, 12)}};
  r.has_caller = true;
  r.file = "src/server/server.cpp";
  r.line = 42;
  // Errors and floats are left out; text is written as is; a message that
  // ends in a line feed leaves an empty line.
  EXPECT_EQ(FileFormatter().Format(r),
            "[INFO] 2025-03-01T10:11:12.5+08:00  [src/server/server.cpp:42]: "
            "at=2025-03-01T10:11:12+08:00 n=3 ok=true path=/x y  Loaded\n\n");
  // The file layout uses the full level name. With no fields, nothing sits between "]: " and the
  // two spaces before the message.
  r.level = Level::kWarning;
  r.fields.clear();
  r.message = "m";
  EXPECT_EQ(FileFormatter().Format(r),
            "[WARNING] 2025-03-01T10:11:12.5+08:00  [src/server/server.cpp:42]:  m\n");
}

}  // namespace
}  // namespace telvorn::logger
