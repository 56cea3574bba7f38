/*
 * Checks that RegisterCollectors fills an exporter registry with 111 collectors.
 */
#include "metrics/blocks.h"

#include <gtest/gtest.h>

namespace telvorn::metrics {
namespace {

TEST(Register, TwelveBlocksRegister111Collectors) {
  exporter::Registry reg;
  RegisterCollectors(reg);
  EXPECT_EQ(reg.GetMetrics().size(), 111u);
}

}  // namespace
}  // namespace telvorn::metrics
