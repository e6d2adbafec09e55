/*
 * Checks that adds from many threads are all counted and that a sampler reports just the growth
 * since its last call.
 */
#include "gatewaylib/ratelimit/request_rate.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace orv::gatewaylib::ratelimit {
namespace {

TEST(RequestCount, CountsFromManyThreadsAndSamplesPerSecond) {
  RequestCount count;
  // Made before the threads start, so its first sample covers every add.
  LoadSampler sampler(count);
  std::vector<std::thread> threads;
  // More threads than the 16 stripes, so some share one.
  for (int t = 0; t < 20; ++t) {
    threads.emplace_back([&count] {
      for (int i = 0; i < 1000; ++i) count.Add();
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(count.Total(), 20000u);
  EXPECT_EQ(sampler.PerSecond(2.0), 10000) << "20000 requests over 2 s";
  EXPECT_EQ(sampler.PerSecond(1.0), 0) << "nothing since the last sample";
}

}  // namespace
}  // namespace orv::gatewaylib::ratelimit
