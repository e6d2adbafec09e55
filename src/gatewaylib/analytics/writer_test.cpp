#include "gatewaylib/analytics/writer.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "gatewaylib/storage/redis_cluster.hpp"
#include "platform/redis/client.hpp"
#include "tests/support/redis_server.hpp"

namespace orv::gatewaylib::analytics {
namespace {

std::shared_ptr<platform::redis::Client> ClientOf(const test_support::RedisServer& redis) {
  platform::redis::Options options;
  options.addrs = {redis.address()};
  return platform::redis::NewClient(options);
}

AnalyticsRecord Numbered(int i) {
  AnalyticsRecord r;
  r.APIID = "api" + std::to_string(i);
  return r;
}

TEST(AnalyticsWriter, StopWritesEveryQueuedRecordInBatches) {
  test_support::RedisServer redis;
  storage::RedisCluster store(ClientOf(redis));
  AnalyticsQueue queue(1000);
  config::Config conf;
  conf.AnalyticsConfig.PoolSize = 10;
  conf.AnalyticsConfig.RecordsBufferSize = 100;
  AnalyticsWriter writer(queue, store, conf);
  EXPECT_EQ(writer.BatchSize(), 10u);
  for (int i = 0; i < 250; ++i) ASSERT_TRUE(queue.Put(Numbered(i)));
  writer.Start();
  writer.Stop();
  EXPECT_EQ(queue.Size(), 0u);
  EXPECT_EQ(redis.Command({"LLEN", std::string(kAnalyticsKeyName)}), "250");
  // Records are stored completed: the writer's tags are there.
  std::string first = redis.Command({"LINDEX", std::string(kAnalyticsKeyName), "0"});
  EXPECT_NE(first.find("api-api"), std::string::npos);
}

TEST(AnalyticsWriter, ALoneRecordIsWrittenWithoutWaitingForABatch) {
  test_support::RedisServer redis;
  storage::RedisCluster store(ClientOf(redis));
  AnalyticsQueue queue(100);
  config::Config conf;
  conf.AnalyticsConfig.PoolSize = 1;
  conf.AnalyticsConfig.RecordsBufferSize = 100;
  AnalyticsWriter writer(queue, store, conf);
  writer.Start();
  ASSERT_TRUE(queue.Put(Numbered(1)));
  // Written within the writer's idle wait; polled here without a limit on the test's side
  // beyond the test's own time-out.
  while (redis.Command({"LLEN", std::string(kAnalyticsKeyName)}) != "1") {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  writer.Stop();
  EXPECT_EQ(redis.Command({"LLEN", std::string(kAnalyticsKeyName)}), "1");
}

// A queue of one: records put back to back are all written (the writers are woken by a full
// queue instead of found asleep), and a put past the overflow bound waits for the writers
// rather than drop.
TEST(AnalyticsWriter, AFullQueueLosesNoRecord) {
  test_support::RedisServer redis;
  storage::RedisCluster store(ClientOf(redis));
  AnalyticsQueue queue(1);
  config::Config conf;
  conf.AnalyticsConfig.PoolSize = 1;
  conf.AnalyticsConfig.RecordsBufferSize = 1;
  AnalyticsWriter writer(queue, store, conf);
  writer.Start();
  const int count = 3 + 4 * static_cast<int>(AnalyticsQueue::kOverflowFactor);
  for (int i = 0; i < count; ++i) ASSERT_TRUE(queue.Put(Numbered(i))) << i;
  // Written without the writer's idle wait: polled until all are in.
  while (redis.Command({"LLEN", std::string(kAnalyticsKeyName)}) != std::to_string(count)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  writer.Stop();
  EXPECT_EQ(queue.Dropped(), 0u);
  EXPECT_EQ(redis.Command({"LLEN", std::string(kAnalyticsKeyName)}), std::to_string(count));
}

}  // namespace
}  // namespace orv::gatewaylib::analytics
