#include "dashboard/gatewaylink/config_requests.hpp"

#include <pthread.h>

#include <condition_variable>
#include <mutex>
#include <queue>
#include <stop_token>
#include <thread>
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
  bool sending = false;  // a sender lives: a queued request starts the task if it has not
  std::jthread task;
};

RequestQueue& Queue() {
  static RequestQueue queue;
  return queue;
}

// Sends the queued requests as they fall due until `stop` is requested.
void SendDueRequests(std::stop_token stop) {
  ::pthread_setname_np(::pthread_self(), "config-requests");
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

// Starts the task when a sender lives, something waits and it has not begun. Under queue.mu.
void StartTaskIfWanted(RequestQueue& queue) {
  if (queue.sending && !queue.pending.empty() && !queue.task.joinable()) {
    queue.task = std::jthread(SendDueRequests);
  }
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
    StartTaskIfWanted(queue);
  }
  queue.changed.notify_all();
}

ConfigRequestSender::ConfigRequestSender() {
  auto& queue = Queue();
  std::lock_guard lock(queue.mu);
  queue.sending = true;
  StartTaskIfWanted(queue);  // requests left by an earlier sender
}

ConfigRequestSender::~ConfigRequestSender() {
  auto& queue = Queue();
  std::jthread task;
  {
    std::lock_guard lock(queue.mu);
    queue.sending = false;
    task = std::move(queue.task);
  }
  // Stopped and joined here, outside the lock the task waits on.
}

}  // namespace orv::dashboard::gatewaylink
