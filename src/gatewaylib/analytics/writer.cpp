/*
 * Runs a pool of threads that drain the analytics queue, complete and encode each record, and
 * append the results to the store in batches. Each thread owns its batch; the queue and the store
 * are shared. Start and Stop bracket the pool, and the destructor stops it too.
 */
#include "gatewaylib/analytics/writer.hpp"

#include "gatewaylib/analytics/completion.hpp"
#include "gatewaylib/analytics/msgpack_encode.hpp"
#include "lib/log/logger.hpp"

namespace orv::gatewaylib::analytics {

AnalyticsWriter::AnalyticsWriter(AnalyticsQueue& queue, storage::AnalyticsHandler& store,
                                 config::Config conf)
    : queue_(queue), store_(store), conf_(std::move(conf)) {
  writers_ = std::max(1, conf_.AnalyticsConfig.PoolSize);
  auto buffer = conf_.AnalyticsConfig.RecordsBufferSize;
  // A buffer of 1000 with 10 writers gives batches of 100; 5 with 10 divides to 0 and is raised to
  // 1, as a batch of 0 would drain nothing.
  batch_size_ = std::max<std::size_t>(1, buffer / static_cast<std::size_t>(writers_));
  orv::log::Get()
      .WithField("prefix", "analytics")
      .WithField("workerBufferSize", std::to_string(batch_size_))
      .Debug("Analytics pool worker buffer size");
}

AnalyticsWriter::~AnalyticsWriter() { Stop(); }

void AnalyticsWriter::Start() {
  if (!threads_.empty()) return;
  queue_.WritersStarted(writers_);
  for (int i = 0; i < writers_; ++i) {
    threads_.emplace_back([this](std::stop_token stop) { Run(stop); });
  }
}

void AnalyticsWriter::Stop() {
  if (threads_.empty()) return;
  for (auto& t : threads_) t.request_stop();
  threads_.clear();  // joins; each writer sends what it holds and what the queue still has
  // Comes after the join, so puts blocked at the bound can still be served by the last drains.
  queue_.WritersStopped(writers_);
}

void AnalyticsWriter::Send(std::vector<std::string>& batch) {
  if (batch.empty()) return;
  store_.AppendToSetPipelined(std::string(kAnalyticsKeyName), batch);
  batch.clear();
}

void AnalyticsWriter::Run(std::stop_token stop) {
  std::vector<std::string> batch;
  batch.reserve(batch_size_);
  auto last_send = std::chrono::steady_clock::now();
  while (true) {
    // Read before the drain: a writer leaves only if the queue was empty after the stop was seen,
    // so records queued before Stop are not left behind.
    bool stopping = stop.stop_requested();
    auto records = queue_.Drain(batch_size_ - batch.size());
    for (auto& record : records) {
      CompleteRecord(record, conf_);
      batch.push_back(EncodeMsgPack(record));
    }
    bool full = batch.size() >= batch_size_;
    bool waited = std::chrono::steady_clock::now() - last_send >= kLongestBatchWait;
    // An empty drain also sends, so a partial batch does not sit through the idle wait.
    if (records.empty() || full || waited || stopping) {
      Send(batch);
      last_send = std::chrono::steady_clock::now();
    }
    if (stopping && records.empty()) return;
    if (records.empty()) queue_.WaitForRecords(stop, kIdleWait);
  }
}

}  // namespace orv::gatewaylib::analytics
