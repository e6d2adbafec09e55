#include "gatewaylib/ratelimit/leaky_bucket.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace orv::gatewaylib::ratelimit {
namespace {

using namespace std::chrono_literals;

// A clock the test moves.
CacheClock::time_point fake_now = CacheClock::time_point{} + 1000h;
CacheClock::time_point FakeNow() { return fake_now; }

TEST(LeakyBucket, TakesWhatFitsAndRefillsWholeAfterTheInterval) {
  BucketStorage buckets(600s, &FakeNow);
  auto bucket = buckets.Create("k", 300, 60s);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(bucket->Add(100)) << i;
  auto full = bucket->Add(100);
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().message, kErrorFullText);
  EXPECT_EQ(bucket->Remaining(), 0u);
  EXPECT_TRUE(bucket->Add(0));

  fake_now += 59s;
  EXPECT_FALSE(bucket->Add(100));
  fake_now += 2s;
  auto again = bucket->Add(100);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->Remaining, 200u);
  EXPECT_EQ(again->Reset, fake_now + 60s);
}

TEST(LeakyBucket, CreateKeepsALiveBucketAndForgetsAnUnusedOne) {
  BucketStorage buckets(200ms, &FakeNow);
  auto first = buckets.Create("k", 300, 60s);
  ASSERT_TRUE(first->Add(300));
  auto same = buckets.Create("k", 50, 1s);
  EXPECT_EQ(same, first);
  EXPECT_EQ(same->Capacity(), 300u);
  EXPECT_EQ(same->Remaining(), 0u);

  std::this_thread::sleep_for(1500ms);  // unused past its life and swept (sweeps every 1 s)
  EXPECT_EQ(buckets.Count(), 0u);
  auto fresh = buckets.Create("k", 300, 60s);
  EXPECT_NE(fresh, first);
  EXPECT_EQ(fresh->Remaining(), 300u);
}

TEST(LeakyBucket, SpendAndPeekActOnTheBucketCreateGives) {
  BucketStorage buckets(600s, &FakeNow);
  for (int i = 0; i < 200; ++i) {
    ASSERT_TRUE(buckets.Spend("name-" + std::to_string(i), 300, 60s, 100)) << i;
  }
  EXPECT_EQ(buckets.Count(), 200u);
  auto bucket = buckets.Create("name-7", 50, 1s);
  EXPECT_EQ(bucket->Capacity(), 300u) << "the live bucket, as Spend made it";
  EXPECT_EQ(bucket->Remaining(), 200u);
  ASSERT_TRUE(buckets.Spend("name-7", 50, 1s, 200));
  auto full = buckets.Spend("name-7", 50, 1s, 1);
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().message, kErrorFullText);
  EXPECT_EQ(bucket->Remaining(), 0u);
  EXPECT_EQ(buckets.Peek("name-7", 50, 1s).Remaining, 0u);
  EXPECT_EQ(buckets.Peek("unseen", 50, 1s).Remaining, 50u) << "a full new bucket";
}

TEST(LeakyBucket, ConcurrentAddsNeverOverspend) {
  BucketStorage buckets;
  auto bucket = buckets.Create("k", 1000, 3600s);
  std::atomic<int> taken{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 100; ++i) {
        if (buckets.Create("k", 1000, 3600s)->Add(7)) ++taken;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(taken.load(), 1000 / 7);
  EXPECT_EQ(bucket->Remaining(), 1000u % 7);
}

}  // namespace
}  // namespace orv::gatewaylib::ratelimit
