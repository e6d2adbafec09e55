#pragma once
// The writers that move records from the analytics queue to the Redis list
// "orv-system-analytics": each completes and encodes the records it takes and appends them in
// batches, one pipeline per batch.
//
//   AnalyticsWriter writer(AnalyticsQueue::Global(), store, conf, geo_db.get());
//   writer.Start();
//   ...
//   writer.Stop();   // every record queued before it is in the list
#include <chrono>
#include <cstddef>
#include <memory>
#include <thread>
#include <vector>

#include "gatewaylib/analytics/geoip.hpp"
#include "gatewaylib/analytics/record.hpp"
#include "gatewaylib/config/config.hpp"
#include "gatewaylib/storage/handler.hpp"

namespace orv::gatewaylib::analytics {

inline constexpr std::string_view kAnalyticsKeyName = "orv-system-analytics";

class AnalyticsWriter {
 public:
  // "pool_size" writers (at least one), each sending batches of "records_buffer_size" /
  // "pool_size" records (at least one).
  AnalyticsWriter(AnalyticsQueue& queue, storage::AnalyticsHandler& store, config::Config conf);
  ~AnalyticsWriter();
  AnalyticsWriter(const AnalyticsWriter&) = delete;
  AnalyticsWriter& operator=(const AnalyticsWriter&) = delete;

  void Start();
  // Writes what the queue still holds, then ends the writers.
  void Stop();

  std::size_t BatchSize() const { return batch_size_; }
  // How long a writer waits for more records when the queue is empty, and the longest time a
  // started batch waits while records keep coming.
  static constexpr std::chrono::milliseconds kIdleWait{200};
  static constexpr std::chrono::milliseconds kLongestBatchWait{1000};

 private:
  void Run(std::stop_token stop);
  void Send(std::vector<std::string>& batch);

  AnalyticsQueue& queue_;
  storage::AnalyticsHandler& store_;
  config::Config conf_;
  std::size_t batch_size_ = 1;
  int writers_ = 1;
  std::vector<std::jthread> threads_;
};

}  // namespace orv::gatewaylib::analytics
