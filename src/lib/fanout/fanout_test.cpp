#include "lib/fanout/fanout.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace orv::lib::fanout {
namespace {

TEST(FanOut, RunsEveryIndexOnceAndWaitsForAll) {
  for (std::size_t n : {0u, 1u, 2u, 7u, 100u}) {
    std::vector<std::atomic<int>> runs(n);
    ForEachIndex(n, [&](std::size_t i) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
      runs[i].fetch_add(1);
    });
    for (std::size_t i = 0; i < n; ++i) EXPECT_EQ(runs[i].load(), 1) << n << " " << i;
  }
}

TEST(FanOut, BlockingTasksOverlapButStayBounded) {
  std::atomic<int> running{0};
  std::atomic<int> peak{0};
  ForEachIndex(3 * kWorkers, [&](std::size_t) {
    int now = running.fetch_add(1) + 1;
    for (int seen = peak.load(); now > seen && !peak.compare_exchange_weak(seen, now);) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    running.fetch_sub(1);
  });
  EXPECT_GT(peak.load(), 1);  // the blocking calls did not run one after another
  EXPECT_LE(peak.load(), static_cast<int>(kWorkers) + 1);  // the workers and the caller
}

TEST(FanOut, CallsFromInsideTasksFinish) {
  // Every worker busy with a task that fans out again: the callers run their own tasks.
  std::atomic<int> leaves{0};
  ForEachIndex(2 * kWorkers, [&](std::size_t) {
    ForEachIndex(3, [&](std::size_t) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      leaves.fetch_add(1);
    });
  });
  EXPECT_EQ(leaves.load(), static_cast<int>(6 * kWorkers));
}

}  // namespace
}  // namespace orv::lib::fanout
