#include "lib/joined/joined_run.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <thread>

namespace orv::lib {
namespace {

using namespace std::chrono_literals;

void WaitUntil(const std::function<bool()>& done) {
  for (int i = 0; i < 2000 && !done(); ++i) std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(done());
}

TEST(JoinedRun, ALoneCallerRunsItself) {
  JoinedRun<int> joined;
  int runs = 0;
  EXPECT_EQ(*joined.Get([&] { return ++runs; }), 1);
  EXPECT_EQ(*joined.Get([&] { return ++runs; }), 2);  // a later call never gets an old result
}

TEST(JoinedRun, CallersDuringARunShareTheNextRun) {
  JoinedRun<int> joined;
  std::atomic<int> runs = 0;
  std::latch first_started(1);
  std::latch release_first(1);
  auto first = std::async(std::launch::async, [&] {
    return *joined.Get([&] {
      first_started.count_down();
      release_first.wait();
      return ++runs;
    });
  });
  first_started.wait();
  // Two callers arrive while the first run is under way: it started before them, so neither
  // may take its result; they share one run that starts after it.
  auto run = [&] { return ++runs; };
  auto second = std::async(std::launch::async, [&] { return *joined.Get(run); });
  auto third = std::async(std::launch::async, [&] { return *joined.Get(run); });
  WaitUntil([&] { return joined.Waiting() == 3; });
  release_first.count_down();
  EXPECT_EQ(first.get(), 1);
  EXPECT_EQ(second.get(), 2);
  EXPECT_EQ(third.get(), 2);
  EXPECT_EQ(runs, 2);
}

TEST(JoinedRun, AFailedRunLeavesTheNextCallerToRunAgain) {
  JoinedRun<int> joined;
  EXPECT_THROW(joined.Get([]() -> int { throw std::runtime_error("store gone"); }),
               std::runtime_error);
  EXPECT_EQ(joined.Waiting(), 0);
  EXPECT_EQ(*joined.Get([] { return 7; }), 7);
}

}  // namespace
}  // namespace orv::lib
