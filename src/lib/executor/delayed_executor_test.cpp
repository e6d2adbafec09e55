#include "lib/executor/delayed_executor.hpp"

#include <gtest/gtest.h>

#include <future>
#include <vector>

namespace orv::lib {
namespace {

using namespace std::chrono_literals;

TEST(DelayedExecutor, RunsTasksInDueOrderAndRefusesWhenFull) {
  DelayedExecutor ex(1, 2);
  std::promise<void> started, release;
  auto release_future = release.get_future().share();
  ASSERT_TRUE(ex.Submit(0ms, [&started, release_future] {
    started.set_value();
    release_future.wait();
  }));
  started.get_future().wait();  // the only thread is busy from here on

  std::vector<int> order;  // written by the one worker thread only
  ASSERT_TRUE(ex.Submit(30ms, [&] { order.push_back(2); }));
  ASSERT_TRUE(ex.Submit(0ms, [&] { order.push_back(1); }));
  EXPECT_FALSE(ex.Submit(0ms, [&] { order.push_back(3); }));  // two already wait
  release.set_value();
  ex.WaitIdle();
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

}  // namespace
}  // namespace orv::lib
