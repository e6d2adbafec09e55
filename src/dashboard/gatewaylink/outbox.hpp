#pragma once
// The side effects that events start and nobody waits for (e-mails, organisation webhooks)
// run on an outbox: a few threads with a bounded queue, never a thread per event. When the
// queue is full the side effect is dropped with an error line rather than held.
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>

#include "platform/http/server/worker_pool.hpp"

namespace orv::dashboard::gatewaylink {

class Outbox {
 public:
  Outbox(std::string what, std::size_t threads, std::size_t queue_limit);
  Outbox(const Outbox&) = delete;
  Outbox& operator=(const Outbox&) = delete;

  // False, and logged, when the queue is full.
  bool Submit(std::function<void()> task);
  // Returns once every task submitted so far has run (for tests and shutdown).
  void WaitIdle();

 private:
  const std::string what_;
  std::mutex mu_;
  std::condition_variable idle_;
  std::size_t running_ = 0;
  platform::http::WorkerPool pool_;  // last: its threads go first
};

// The one sender of every event's e-mails.
Outbox& MailOutbox();
// The one sender of every organisation webhook.
Outbox& WebhookOutbox();

}  // namespace orv::dashboard::gatewaylink
