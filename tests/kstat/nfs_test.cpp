// The readers of net/rpc/nfsd (server) and net/rpc/nfs (client): what each
// accepts, what makes it reject the whole file, and the shared line limits.
#include "kstat/nfs.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "kstat/nfsd.h"

namespace telvorn::kstat {
namespace {

namespace stdfs = std::filesystem;

// A fresh /proc root holding one net/rpc file.
class RPCRoot {
 public:
  // Each RPCRoot gets its own directory from mkdtemp, with net/rpc created up front so Write only
  // has to create the file.
  RPCRoot() {
    std::string tmpl = (stdfs::temp_directory_path() / "telvorn-rpc-XXXXXX").string();
    path_ = mkdtemp(tmpl.data());
    stdfs::create_directories(path_ / "net/rpc");
  }
  // Removing the whole tree on destruction keeps one case's file from being seen by another.
  ~RPCRoot() { stdfs::remove_all(path_); }

  // Server and Client write the text, then read it back through a /proc root at path_. Write
  // truncates, so a second call on the same RPCRoot replaces the earlier file entirely;
  // LineLengths relies on this.
  Result<NFSdStats> Server(const std::string& text) {
    Write("nfsd", text);
    return ReadNFSdStats(*FS::OpenProc(path_.string()));
  }
  Result<NFSStats> Client(const std::string& text) {
    Write("nfs", text);
    return ReadNFSStats(*FS::OpenProc(path_.string()));
  }

 private:
  void Write(const char* name, const std::string& text) {
    // Binary mode keeps the bytes exactly as given, including the NUL and high bytes used by the
    // rejection cases.
    std::ofstream(path_ / "net/rpc" / name, std::ios::binary | std::ios::trunc) << text;
  }
  stdfs::path path_;
};

// "<key> <count> 1 2 .. <numbers>": a counted line whose counter k is k+1.
std::string Counted(const std::string& key, size_t count, size_t numbers) {
  // Example: Counted("proc3", 3, 3) gives "proc3 3 1 2 3\n". Taking count and numbers apart lets
  // cases build lines whose count disagrees with the numbers that follow.
  std::string s = key + " " + std::to_string(count);
  for (size_t i = 1; i <= numbers; ++i) {
    s += ' ';
    s += std::to_string(i);
  }
  return s + "\n";
}

// `line` with one more field before its line feed.
std::string WithLast(std::string line, const std::string& field) {
  // The line must end with its line feed. pop_back drops it so the new field lands before a fresh
  // one.
  line.pop_back();
  return line + " " + field + "\n";
}

// A modern server's file: th padded with its old histogram, no proc2.
const std::string kServer =
    "rc 0 6 18622\n"
    "fh 0 0 0 0 0\n"
    "io 157286400 72864\n"
    "th 8 0 0.000 0.000 0.000 0.000 0.000 0.000 0.000 0.000 0.000 0.000\n"
    "ra 0 0 0 0 0 0 0 0 0 0 0 0\n"
    "net 18628 0 18628 6\n"
    "rpc 18628 0 0 0 0\n"
    "proc3 22 2 112 0 2719 111 0 0 0 0 0 0 0 0 0 0 0 27 216 0 2 1 0\n"
    "proc4 2 2 10853\n" +
    Counted("proc4ops", 76, 76) + "wdeleg_getattr 15\n";

// proc3 gets exactly its 22 counters, and proc4 gets 70, more than the client keeps. The checks
// below can then see both the kept counters and the dropped tail.
const std::string kClient =
    "net 0 0 0 0\nrpc 1218 0 1218\n" + Counted("proc3", 22, 22) + Counted("proc4", 70, 70);

TEST(NFSdStats, ModernServerFile) {
  RPCRoot root;
  auto s = root.Server(kServer);
  ASSERT_TRUE(s) << s.error().message();
  // rc's third number lands in nocache, io's first in read, th's first in threads and net's fourth
  // in tcp_connections.
  EXPECT_EQ(s->reply_cache.nocache, 18622u);
  EXPECT_EQ(s->io.read, 157286400u);
  EXPECT_EQ(s->threads.threads, 8u);
  EXPECT_EQ(s->network.tcp_connections, 6u);
  // v3 has 22 slots; index 1 is the second counter after the count in "proc3 22 2 112 ...".
  EXPECT_EQ(s->v3[1], 112u);
  EXPECT_EQ(s->v3[21], 0u);
  // "proc4 2 2 10853" has count 2, so v4[1] is its second counter.
  EXPECT_EQ(s->v4[1], 10853u);
  // Counted makes operation k equal k+1, so slot 0 holds 1 and slot 39 holds 40. The remaining 36
  // of the 76 counters are still checked as numbers but not stored.
  EXPECT_EQ(s->v4_ops[0], 1u);
  EXPECT_EQ(s->v4_ops[39], 40u);  // operations above 39 are dropped
  EXPECT_EQ(s->v2[17], 0u);       // no proc2 line
  EXPECT_EQ(s->wdeleg_getattr, 15u);
}

// Each text is a whole file on its own. So these also show that any key may be absent, its fields
// then staying 0.
TEST(NFSdStats, AcceptedLines) {
  using Check = std::function<void(const NFSdStats&)>;
  const struct {
    const char* name;
    std::string text;
    Check check;
  } cases[] = {
      {"th histogram of floats and junk is ignored", "th 8 0 0.000 1.5 x\n",
       [](const NFSdStats& s) { EXPECT_EQ(s.threads.threads, 8u); }},
      {"proc4ops count 39 leaves operation 39 at 0", Counted("proc4ops", 39, 39),
       [](const NFSdStats& s) {
         // A count of 39 fills operations 0 to 38. It is the smallest count accepted, as "proc4ops
         // count 38" is rejected below.
         EXPECT_EQ(s.v4_ops[38], 39u);
         EXPECT_EQ(s.v4_ops[39], 0u);
       }},
      {"proc4ops count 40 takes operation 39", Counted("proc4ops", 40, 40),
       [](const NFSdStats& s) { EXPECT_EQ(s.v4_ops[39], 40u); }},
      {"a repeated key overwrites", "rc 1 2 3\nrc 4 5 6\n",
       [](const NFSdStats& s) { EXPECT_EQ(s.reply_cache.hits, 4u); }},
      {"a shorter repeated proc4ops clears operation 39",
       Counted("proc4ops", 40, 40) + Counted("proc4ops", 39, 39),
       [](const NFSdStats& s) { EXPECT_EQ(s.v4_ops[39], 0u); }},
      {"missing ra and wdeleg_getattr are 0", "rc 1 2 3\n",
       [](const NFSdStats& s) {
         // A missing line leaves its fields at zero instead of failing the read.
         EXPECT_EQ(s.read_ahead.cache_size, 0u);
         EXPECT_EQ(s.read_ahead.not_found, 0u);
         EXPECT_EQ(s.wdeleg_getattr, 0u);
       }},
      {"largest unsigned 64-bit value", "io 18446744073709551615 0\n",
       [](const NFSdStats& s) { EXPECT_EQ(s.io.read, 18446744073709551615u); }},
      {"last line without line feed", "wdeleg_getattr 5",
       [](const NFSdStats& s) { EXPECT_EQ(s.wdeleg_getattr, 5u); }},
      {"empty file", "", [](const NFSdStats& s) { EXPECT_EQ(s.rpc.calls, 0u); }},
  };
  // A fresh RPCRoot per case, so no file from an earlier case remains.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RPCRoot root;
    auto s = root.Server(c.text);
    ASSERT_TRUE(s) << s.error().message();
    c.check(*s);
  }
}

// kServer alone parses, so each failure comes from the one added line, and that line rejects the
// whole file instead of being skipped. Keys must match exactly, and fixed-size keys fail with a
// number count other than kServer's. th needs two leading integers. Counted lines need as many
// numbers as their count, and at least 18 for proc2, 22 for proc3 and 39 for proc4ops. proc4 must
// be count 2 with two counters. Numbers are unsigned decimal within 64 bits, even past the kept
// operations.
TEST(NFSdStats, RejectedFiles) {
  const struct {
    const char* name;
    std::string line;  // added to an otherwise valid file
  } cases[] = {
      {"blank line", "\nrc 1 2 3\n"},
      {"key without numbers", "rc\n"},
      {"wdeleg_getattr without number", "wdeleg_getattr\n"},
      {"unknown key", "nfsv4 1 2\n"},
      {"keys are case-sensitive", "RC 1 2 3\n"},
      {"rc with 2", "rc 1 2\n"},
      {"rc with 4", "rc 1 2 3 4\n"},
      {"fh with 4", "fh 0 0 0 0\n"},
      {"io with 3", "io 1 2 3\n"},
      {"th with 1", "th 8\n"},
      {"th second value not an integer", "th 8 0.000 0.000\n"},
      {"ra with 11", "ra 0 0 0 0 0 0 0 0 0 0 0\n"},
      {"net with 3", "net 1 2 3\n"},
      {"rpc with 4", "rpc 1 2 3 4\n"},
      {"proc2 count 18, 17 numbers", Counted("proc2", 18, 17)},
      {"proc2 count below 18", Counted("proc2", 17, 17)},
      {"proc3 count below 22", Counted("proc3", 21, 21)},
      {"proc3 more numbers than its count", Counted("proc3", 22, 23)},
      {"proc4 count not 2", "proc4 3 1 2 3\n"},
      {"proc4 one counter", "proc4 2 1\n"},
      {"proc4ops count 38", Counted("proc4ops", 38, 38)},
      {"proc4ops count 40, 39 numbers", Counted("proc4ops", 40, 39)},
      {"bad number past operation 39", WithLast(Counted("proc4ops", 41, 40), "x")},
      {"letters", "rc 1 2 x\n"},
      {"negative", "rc 1 2 -3\n"},
      {"plus sign", "rc 1 2 +3\n"},
      {"hexadecimal", "rc 1 2 0x3\n"},
      {"fraction", "rc 1 2 1.5\n"},
      {"above 64 bits", "rc 1 2 18446744073709551616\n"},
      {"NUL byte", std::string("rc 1 2 3\0\n", 10)},
      {"binary bytes", "\x01\xff\xfe\x80\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RPCRoot root;
    auto s = root.Server(kServer + c.line);
    ASSERT_FALSE(s);
    EXPECT_TRUE(s.error().Is(ErrorKind::kParse)) << s.error().message();
  }
}

TEST(NFSdStats, ErrorsNameFileAndCause) {
  RPCRoot root;
  auto s = root.Server("rc 1 2 3\nbogus 1\n");
  ASSERT_FALSE(s);
  // The message is "error parsing ", then the file's full path under the temporary root, then the
  // cause with the key quoted. Only the ends are matched because the root differs per run.
  EXPECT_TRUE(s.error().message().starts_with("error parsing "));
  EXPECT_TRUE(s.error().message().ends_with("net/rpc/nfsd: unknown line key \"bogus\""))
      << s.error().message();

  // The system temp directory serves as a /proc root here in the expectation that it holds no
  // net/rpc/nfsd, which must give kNotExist.
  auto missing = ReadNFSdStats(*FS::OpenProc(stdfs::temp_directory_path().string()));
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Is(ErrorKind::kNotExist)) << missing.error().message();
}

// Lines are read in chunks: a line may straddle two reads, and none may be
// longer than 64 KiB (the line feed not counted).
TEST(NFSdStats, LineLengths) {
  // padded(len) builds a th line of exactly len bytes. It starts with the 6-byte "th 8 0", adds "
  // 0.000" while a whole group fits, then pads with spaces. For 65536 that is 10921 groups
  // reaching 65532 bytes, plus 4 spaces. th ignores its histogram fields, so the padding itself
  // parses.
  const auto padded = [](size_t len) {
    std::string line = "th 8 0";
    while (line.size() + 6 <= len) line += " 0.000";
    line.append(len - line.size(), ' ');
    return line;
  };
  RPCRoot root;
  {
    SCOPED_TRACE("exactly 64 KiB, then more lines");
    // A line of exactly 65536 bytes is accepted, and the rc line after it must still be read
    // correctly.
    auto s = root.Server(padded(65536) + "\nrc 1 2 3\n");
    ASSERT_TRUE(s) << s.error().message();
    EXPECT_EQ(s->threads.threads, 8u);
    EXPECT_EQ(s->reply_cache.nocache, 3u);
  }
  {
    SCOPED_TRACE("exactly 64 KiB, last line without line feed");
    EXPECT_TRUE(root.Server("rc 1 2 3\n" + padded(65536)));
  }
  // One byte over, with or without a trailing line feed, or far over, gives the same length error.
  for (const std::string& text :
       {padded(65537) + "\n", "rc 1 2 3\n" + padded(65537), padded(200000) + "\n"}) {
    SCOPED_TRACE(text.size());
    auto s = root.Server(text);
    ASSERT_FALSE(s);
    EXPECT_NE(s.error().message().find("line longer than 65536 bytes"), std::string::npos);
  }
  {
    SCOPED_TRACE("counted line across several reads");
    // The lead is about 5 KB, so the proc4ops line starts well into the file. That line is 13
    // bytes of key and count plus 28,893 bytes of numbers, long yet under the limit.
    // wdeleg_getattr on the following line must still be found.
    const std::string lead = "rc 1 2 3\n" + padded(5000) + "\n";
    auto s = root.Server(lead + Counted("proc4ops", 6000, 6000) + "wdeleg_getattr 9\n");
    ASSERT_TRUE(s) << s.error().message();
    EXPECT_EQ(s->v4_ops[39], 40u);
    EXPECT_EQ(s->wdeleg_getattr, 9u);
  }
}

// kClient's rpc line has three numbers, the third being auth_refreshes. Of proc4's 70 counters
// only the first 59 are kept, so v4[58] is 59.
TEST(NFSStats, ModernClientFile) {
  RPCRoot root;
  auto s = root.Client(kClient);
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_EQ(s->rpc.calls, 1218u);
  EXPECT_EQ(s->rpc.auth_refreshes, 1218u);
  EXPECT_EQ(s->v2[0], 0u);  // no proc2 line
  EXPECT_EQ(s->v3[0], 1u);
  EXPECT_EQ(s->v3[21], 22u);
  EXPECT_EQ(s->v4[0], 1u);
  EXPECT_EQ(s->v4[58], 59u);  // operations above 58 are dropped
}

// Unlike the server's proc4ops, the client's proc4 takes any count, even 0, as long as the numbers
// match it. Slots past the count stay 0.
TEST(NFSStats, AcceptedLines) {
  using Check = std::function<void(const NFSStats&)>;
  const struct {
    const char* name;
    std::string text;
    Check check;
  } cases[] = {
      {"proc4 shorter than 59", Counted("proc4", 3, 3),
       [](const NFSStats& s) {
         EXPECT_EQ(s.v4[2], 3u);
         EXPECT_EQ(s.v4[3], 0u);
         EXPECT_EQ(s.v4[58], 0u);
       }},
      {"proc4 with no counters", "proc4 0\n", [](const NFSStats& s) { EXPECT_EQ(s.v4[0], 0u); }},
      {"a shorter repeated proc4 clears the rest",
       Counted("proc4", 59, 59) + Counted("proc4", 1, 1),
       [](const NFSStats& s) {
         EXPECT_EQ(s.v4[0], 1u);
         EXPECT_EQ(s.v4[1], 0u);
         EXPECT_EQ(s.v4[58], 0u);
       }},
      {"proc2 at its minimum", Counted("proc2", 18, 18),
       [](const NFSStats& s) { EXPECT_EQ(s.v2[17], 18u); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RPCRoot root;
    auto s = root.Client(c.text);
    ASSERT_TRUE(s) << s.error().message();
    c.check(*s);
  }
}

// The client has its own key set, so the server's rc is rejected here. proc4's count must equal
// its numbers in both directions. The last row is "net 0 0 0 0" plus 65536 spaces, 65547 bytes,
// over the shared line limit.
TEST(NFSStats, RejectedFiles) {
  const struct {
    const char* name;
    std::string line;  // added to an otherwise valid file
  } cases[] = {
      {"blank line", "\nnet 0 0 0 0\n"},
      {"key without numbers", "net\n"},
      {"unknown key", "proc5 1 0\n"},
      {"server-only key", "rc 1 2 3\n"},
      {"rpc with 4", "rpc 1 2 3 4\n"},
      {"net with 3", "net 1 2 3\n"},
      {"proc2 count below 18", Counted("proc2", 17, 17)},
      {"proc3 count 22, 21 numbers", Counted("proc3", 22, 21)},
      {"proc4 count above its numbers", Counted("proc4", 4, 3)},
      {"proc4 count below its numbers", Counted("proc4", 2, 3)},
      {"bad number past operation 58", WithLast(Counted("proc4", 61, 60), "x")},
      {"negative", "rpc 1 -2 3\n"},
      {"above 64 bits", "rpc 1 2 18446744073709551616\n"},
      {"line over 64 KiB", "net 0 0 0 0" + std::string(65536, ' ') + "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RPCRoot root;
    auto s = root.Client(kClient + c.line);
    ASSERT_FALSE(s);
    EXPECT_TRUE(s.error().Is(ErrorKind::kParse)) << s.error().message();
  }
}

}  // namespace
}  // namespace telvorn::kstat
