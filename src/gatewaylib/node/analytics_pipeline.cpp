/*
 * Builds the Redis store and the writer that drains the analytics queue into it, and starts the
 * writer.
 */
#include "gatewaylib/node/analytics_pipeline.hpp"

#include "gatewaylib/storage/redis_slots.hpp"

namespace orv::gatewaylib::node {

std::unique_ptr<AnalyticsPipeline> AnalyticsPipeline::Start(const config::Config& conf,
                                                            analytics::AnalyticsQueue& queue) {
  if (!conf.EnableAnalytics) return nullptr;
  auto store =
      std::make_shared<storage::RedisCluster>(storage::RedisSlots::Shared(), "", false);
  // The writer is built on `*store_`, so the pipeline keeps the store for as long as the writer.
  std::unique_ptr<AnalyticsPipeline> pipeline(new AnalyticsPipeline(std::move(store), queue, conf));
  pipeline->writer_.Start();
  return pipeline;
}

}  // namespace orv::gatewaylib::node
