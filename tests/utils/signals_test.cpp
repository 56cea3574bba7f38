#include "utils/signals.h"

#include <gtest/gtest.h>

#include <csignal>
#include <future>
#include <string>

namespace telvorn {
namespace {

TEST(HandleSignals, FirstSignalRunsTheActionOnceAndLaterOnesAreHarmless) {
  std::promise<std::string> got;
  int calls = 0;
  std::jthread watcher = HandleSignals([&](std::string_view name) {
    ++calls;
    got.set_value(std::string(name));
  });
  // Subscribed on return: the default action no longer ends this process.
  ASSERT_EQ(raise(SIGTERM), 0);
  auto f = got.get_future();
  ASSERT_EQ(f.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(f.get(), "terminated");
  watcher.join();
  ASSERT_EQ(raise(SIGINT), 0);
  ASSERT_EQ(raise(SIGTERM), 0);
  EXPECT_EQ(calls, 1);
}

TEST(HandleSignals, NamesInterrupt) {
  std::promise<std::string> got;
  std::jthread watcher =
      HandleSignals([&](std::string_view name) { got.set_value(std::string(name)); });
  ASSERT_EQ(raise(SIGINT), 0);
  auto f = got.get_future();
  ASSERT_EQ(f.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(f.get(), "interrupt");
}

TEST(HandleSignals, StoppingTheWatcherSkipsTheAction) {
  bool called = false;
  {
    std::jthread watcher = HandleSignals([&](std::string_view) { called = true; });
  }  // request_stop and join
  EXPECT_FALSE(called);
}

}  // namespace
}  // namespace telvorn
