#pragma once
// The node's analytics writers: they drain the process's analytics queue (where the success
// and error handlers put their records) into the Redis list "orv-system-analytics", on threads
// of their own, until Stop.
//
//   auto pipeline = AnalyticsPipeline::Start(conf);   // null with enable_analytics off
//   ...
//   pipeline->Stop();                                  // what was queued before is written
#include <memory>

#include "gatewaylib/analytics/record.hpp"
#include "gatewaylib/analytics/writer.hpp"
#include "gatewaylib/config/config.hpp"
#include "gatewaylib/storage/redis_cluster.hpp"

namespace orv::gatewaylib::node {

class AnalyticsPipeline {
 public:
  // The writers over the process's shared Redis slots, taking from `queue`; null when the node
  // records no analytics.
  static std::unique_ptr<AnalyticsPipeline> Start(
      const config::Config& conf,
      analytics::AnalyticsQueue& queue = analytics::AnalyticsQueue::Global());
  ~AnalyticsPipeline() { Stop(); }

  void Stop() { writer_.Stop(); }

 private:
  AnalyticsPipeline(std::shared_ptr<storage::RedisCluster> store, analytics::AnalyticsQueue& queue,
                    const config::Config& conf)
      : store_(std::move(store)), writer_(queue, *store_, conf) {}

  std::shared_ptr<storage::RedisCluster> store_;
  analytics::AnalyticsWriter writer_;
};

}  // namespace orv::gatewaylib::node
