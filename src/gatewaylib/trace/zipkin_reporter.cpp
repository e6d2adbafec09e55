/*
 * Queues finished spans under one lock and posts them in batches from a single background thread.
 * The thread moves a batch out under that lock but sends it with the lock released, so a slow
 * collector holds up no caller. Closing first shuts the queue to new spans, then stops the thread,
 * which sends what is left before it ends.
 */
#include "gatewaylib/trace/zipkin_reporter.hpp"

#include <chrono>

#include "lib/log/logger.hpp"
#include "platform/curl/http_client.hpp"

namespace orv::gatewaylib::trace {
namespace {

constexpr std::chrono::seconds kFlushEvery{1};
constexpr std::chrono::seconds kPostLimit{5};

}  // namespace

// A size of 0 selects the default. The thread starts here and uses the other members at once, so
// thread_ must stay the last one declared.
ZipkinReporter::ZipkinReporter(std::string url, std::size_t batch, std::size_t backlog)
    : url_(std::move(url)),
      batch_(batch > 0 ? batch : kDefaultBatch),
      backlog_(backlog > 0 ? backlog : kDefaultBacklog),
      thread_([this](std::stop_token stop) { Loop(stop); }) {}

ZipkinReporter::~ZipkinReporter() { Close(); }

void ZipkinReporter::Report(record::Json span) {
  std::lock_guard lock(mu_);
  if (closed_ || queue_.size() >= backlog_) {
    ++dropped_;
    return;
  }
  queue_.push_back(std::move(span));
  if (queue_.size() >= batch_) wake_.notify_one();
}

void ZipkinReporter::Close() {
  {
    std::lock_guard lock(mu_);
    if (closed_) return;
    // Set before the stop request: with no new spans let in, the final drain comes to an end.
    closed_ = true;
  }
  thread_.request_stop();
  if (thread_.joinable()) thread_.join();
}

std::uint64_t ZipkinReporter::Dropped() const {
  std::lock_guard lock(mu_);
  return dropped_;
}

void ZipkinReporter::Loop(std::stop_token stop) {
  while (true) {
    std::deque<record::Json> batch;
    {
      std::unique_lock lock(mu_);
      wake_.wait_for(lock, stop, kFlushEvery, [&] { return queue_.size() >= batch_; });
      const std::size_t n = std::min(queue_.size(), batch_);
      for (std::size_t i = 0; i < n; ++i) {
        batch.push_back(std::move(queue_.front()));
        queue_.pop_front();
      }
    }
    if (!batch.empty()) Send(batch);
    // Once stop is requested the wait above no longer blocks: 250 queued spans at a batch of 100
    // leave as 100, 100 and 50.
    if (stop.stop_requested()) {
      std::unique_lock lock(mu_);
      if (queue_.empty()) return;
    }
  }
}

void ZipkinReporter::Send(std::deque<record::Json>& batch) {
  record::Json body = record::Json::array();
  for (auto& span : batch) body.push_back(std::move(span));
  platform::curl::HttpRequest request{.method = "POST", .url = url_, .body = body.dump()};
  request.headers.push_back({"Content-Type", "application/json"});
  request.timeout = kPostLimit;
  request.connect_timeout = kPostLimit;
  auto answer = platform::curl::Perform(request);
  if (!answer) {
    log::Get().WithError(answer.error().message).Error("trace: failed to send spans");
  } else if (answer->status < 200 || answer->status >= 300) {
    log::Get().Error("trace: the collector answered " + answer->status_text);
  }
}

}  // namespace orv::gatewaylib::trace
