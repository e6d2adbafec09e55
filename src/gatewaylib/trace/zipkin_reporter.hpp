#pragma once
// Sends finished spans to a Zipkin collector: a POST of a JSON list of spans, in batches, from
// a thread of its own. The queue is bounded: a span that finds it full is dropped and counted,
// and no request ever waits for the collector.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "lib/record/json_text.hpp"

namespace orv::gatewaylib::trace {

class ZipkinReporter {
 public:
  static constexpr std::size_t kDefaultBatch = 100;
  static constexpr std::size_t kDefaultBacklog = 1000;

  ZipkinReporter(std::string url, std::size_t batch, std::size_t backlog);
  ~ZipkinReporter();  // sends what is queued, then stops
  ZipkinReporter(const ZipkinReporter&) = delete;
  ZipkinReporter& operator=(const ZipkinReporter&) = delete;

  // Queues one span in Zipkin's JSON (v2) form.
  void Report(record::Json span);
  // Sends what is queued and stops the thread; later spans are dropped.
  void Close();
  std::uint64_t Dropped() const;

 private:
  void Loop(std::stop_token stop);
  void Send(std::deque<record::Json>& batch);

  std::string url_;
  std::size_t batch_;
  std::size_t backlog_;
  mutable std::mutex mu_;
  std::condition_variable_any wake_;
  std::deque<record::Json> queue_;
  std::uint64_t dropped_ = 0;
  bool closed_ = false;
  std::jthread thread_;
};

}  // namespace orv::gatewaylib::trace
