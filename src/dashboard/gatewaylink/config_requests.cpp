#include "dashboard/gatewaylink/config_requests.hpp"

#include <condition_variable>
#include <mutex>
#include <queue>
#include <vector>

#include "dashboard/gatewaylink/node_id_pool.hpp"
#include "dashboard/gatewaylink/notification.hpp"
#include "dashboard/gatewaylink/notifier.hpp"
#include "lib/log/logger.hpp"

namespace orv::dashboard::gatewaylink {
namespace {

using Clock = std::chrono::steady_clock;

struct PendingRequest {
  Clock::time_point due;
  std::string node_id;
  std::string host;
  bool operator>(const PendingRequest& other) const { return due > other.due; }
};

struct RequestQueue {
  std::mutex mu;
  std::condition_variable_any changed;
  std::priority_queue<PendingRequest, std::vector<PendingRequest>, std::greater<>> pending;
};

RequestQueue& Queue() {
  static RequestQueue queue;
  return queue;
}

}  // namespace

void GetNodeConfig(std::string_view node_id, std::string_view host) {
  GetConfigPayload payload{std::string(host), std::string(node_id), UnixNow()};
  MainNotifier().Notify(
      {.Command = std::string(kNoticeDashboardConfigRequest), .Payload = record::ToJson(payload)});
}

void ScheduleConfigRequest(std::string node_id, std::string host, std::chrono::milliseconds delay) {
  auto& queue = Queue();
  {
    std::lock_guard lock(queue.mu);
    queue.pending.push({Clock::now() + delay, std::move(node_id), std::move(host)});
  }
  queue.changed.notify_all();
}

void RunConfigRequests(std::stop_token stop) {
  auto& queue = Queue();
  std::unique_lock lock(queue.mu);
  while (!stop.stop_requested()) {
    if (queue.pending.empty()) {
      queue.changed.wait(lock, stop, [&] { return !queue.pending.empty(); });
      continue;
    }
    auto due = queue.pending.top().due;
    if (Clock::now() < due) {
      queue.changed.wait_until(
          lock, stop, due, [&] { return !queue.pending.empty() && queue.pending.top().due < due; });
      continue;
    }
    PendingRequest request = queue.pending.top();
    queue.pending.pop();
    lock.unlock();
    orv::log::Shared()
        .WithField("prefix", "node-api")
        .Info("Sending config request for node: " + request.node_id + "-" + request.host);
    GetNodeConfig(request.node_id, request.host);
    lock.lock();
  }
}

}  // namespace orv::dashboard::gatewaylink
