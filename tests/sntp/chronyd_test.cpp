#include "sntp/chronyd.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "sntp/client.h"

namespace telvorn::sntp {
namespace {

TEST(Chronyd, QueryARealServer) {
  testing::Chronyd chronyd;
  const std::string why = chronyd.Start();
  ASSERT_EQ(why, "");

  for (const int version : {4, 3}) {
    SCOPED_TRACE(version);
    const QueryOptions o{
        .timeout = std::chrono::seconds(1), .version = version, .ttl = 1, .port = chronyd.port()};
    auto r = Query("127.0.0.1", o);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->stratum, testing::Chronyd::kStratum);
    EXPECT_EQ(r->leap, 0);
    EXPECT_TRUE(r->Validate());
    // Its clock is ours.
    EXPECT_LT(std::llabs(r->clockOffset), 50000000) << r->clockOffset;
    EXPECT_GE(r->rtt, 0);
    EXPECT_LT(r->rtt, 1000000000);
    EXPECT_LE(r->referenceTime, r->time);
    EXPECT_LT(r->time - r->referenceTime, int64_t{3600} * kNanosPerSecond);
    EXPECT_LT(r->rootDistance, 1000000000);
  }
}

}  // namespace
}  // namespace telvorn::sntp
