/*
 * Queues reports from the callers' threads and posts them one by one from a worker thread. Send
 * appends to pending_, Run takes the oldest report out and Post sends it over HTTP. The mutex mu_
 * guards the queue, posting_ and both counters, and changed_ wakes the worker as well as the
 * callers of WaitIdle.
 */
#include "platform/errorreport/reporter.hpp"

#include <algorithm>

#include "lib/uuid/uuid.hpp"
#include "platform/curl/http_client.hpp"

namespace orv::platform::errorreport {
namespace {

constexpr std::string_view kClientName = "orv-errorreport/1.0";

// 32 lower-case hex digits without dashes.
std::string NewEventId() {
  std::string id = uuid::NewV4();
  std::erase(id, '-');
  return id;
}

}  // namespace

Result<std::unique_ptr<Reporter>> Reporter::Create(std::string_view dsn, ReporterOptions options) {
  auto parsed = ParseDsn(dsn);
  if (!parsed) return std::unexpected(parsed.error());
  return std::unique_ptr<Reporter>(new Reporter(std::move(*parsed), std::move(options)));
}

Reporter::Reporter(Dsn dsn, ReporterOptions options)
    : dsn_(std::move(dsn)),
      options_(std::move(options)),
      store_url_(dsn_.StoreUrl()),
      auth_header_(dsn_.AuthHeader(kClientName)),
      worker_([this](std::stop_token stop) { Run(stop); }) {}

Reporter::~Reporter() {
  // Only asks the worker to stop; the join happens when worker_, a jthread, is destroyed, before
  // the members it uses.
  worker_.request_stop();
  changed_.notify_all();
}

void Reporter::Send(Report report) {
  {
    std::lock_guard lock(mu_);
    if (pending_.size() >= options_.max_pending) {
      ++dropped_;
      return;
    }
    pending_.push_back(std::move(report));
  }
  changed_.notify_all();
}

std::uint64_t Reporter::DroppedCount() const {
  std::lock_guard lock(mu_);
  return dropped_;
}

std::uint64_t Reporter::FailedCount() const {
  std::lock_guard lock(mu_);
  return failed_;
}

bool Reporter::WaitIdle(std::chrono::milliseconds limit) {
  std::unique_lock lock(mu_);
  return changed_.wait_for(lock, limit, [&] { return pending_.empty() && !posting_; });
}

void Reporter::Run(std::stop_token stop) {
  for (;;) {
    Report report;
    {
      std::unique_lock lock(mu_);
      changed_.wait(lock, stop, [&] { return !pending_.empty(); });
      // Checked before taking a report, so a stop leaves the queue unsent.
      if (stop.stop_requested()) return;
      report = std::move(pending_.front());
      pending_.pop_front();
      // Set under the same lock as the pop; otherwise WaitIdle could see an empty queue while this
      // report is still unsent.
      posting_ = true;
    }
    // Runs without the lock, so Send and the counters do not wait for the network.
    Post(report);
    {
      std::lock_guard lock(mu_);
      posting_ = false;
    }
    changed_.notify_all();
  }
}

void Reporter::Post(const Report& report) {
  platform::curl::HttpRequest request;
  request.method = "POST";
  request.url = store_url_;
  request.headers = {{"Content-Type", "application/json"}, {"X-Sentry-Auth", auth_header_}};
  request.body = EventJson(report, NewEventId(), options_.server_name);
  request.timeout = options_.post_timeout;
  // Connecting may not take longer than the whole post is allowed.
  request.connect_timeout = std::min(options_.post_timeout, request.connect_timeout);
  request.max_body = platform::curl::kUnreadBodyKept;  // only the status is read
  request.over_limit = platform::curl::BodyOverLimit::kCut;
  auto response = platform::curl::Perform(request);
  if (!response || response->status < 200 || response->status > 299) {
    std::lock_guard lock(mu_);
    ++failed_;
  }
}

}  // namespace orv::platform::errorreport
