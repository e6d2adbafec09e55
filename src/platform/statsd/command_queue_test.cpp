/*
 * Tests the queue first from one thread, for its limit and order, then with four producers racing
 * against one consumer, where each value must arrive exactly once.
 */
#include "platform/statsd/command_queue.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace orv::platform::statsd {
namespace {

TEST(StatsDCommandQueue, RefusesWhenFullAndKeepsOrder) {
  CommandQueue<int> queue(4);
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(queue.TryPush(i));
  EXPECT_FALSE(queue.TryPush(4));
  int value = -1;
  ASSERT_TRUE(queue.TryPop(value));
  EXPECT_EQ(value, 0);
  // The pop freed one cell, so 5 goes in behind 1, 2 and 3; the refused 4 leaves no trace.
  EXPECT_TRUE(queue.TryPush(5));
  std::vector<int> rest;
  while (queue.TryPop(value)) rest.push_back(value);
  EXPECT_EQ(rest, (std::vector<int>{1, 2, 3, 5}));
}

TEST(StatsDCommandQueue, TheConsumerGetsEveryValueOfManyProducersOnce) {
  CommandQueue<int> queue(64);
  constexpr int kProducers = 4;
  constexpr int kEach = 20000;
  // Producer p pushes p * 20000 up to p * 20000 + 19999, so the ranges never overlap and each
  // value serves as its own index.
  std::vector<int> seen(kProducers * kEach, 0);
  std::jthread consumer([&] {
    int got = 0;
    int value = 0;
    while (got < kProducers * kEach) {
      if (queue.TryPop(value)) {
        ++seen[value];
        ++got;
      } else {
        std::this_thread::yield();
      }
    }
  });
  {
    std::vector<std::jthread> producers;
    for (int p = 0; p < kProducers; ++p) {
      producers.emplace_back([&queue, p] {
        for (int i = 0; i < kEach; ++i) {
          while (!queue.TryPush(p * kEach + i)) std::this_thread::yield();
        }
      });
    }
  }
  consumer.join();
  for (int count : seen) ASSERT_EQ(count, 1);
}

}  // namespace
}  // namespace orv::platform::statsd
