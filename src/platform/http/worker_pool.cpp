#include "platform/http/worker_pool.hpp"

#include "gatewaylib/log/logger.hpp"

namespace orv::platform::http {
namespace {

void LogTaskFailure(std::string_view what) {
  gatewaylib::log::Shared()
      .WithField("prefix", "http")
      .WithField("where", "worker")
      .WithError(what)
      .ErrorLimited("Exception caught");
}

}  // namespace

WorkerPool::WorkerPool(size_t threads, size_t queue_limit)
    : queue_limit_(queue_limit == 0 ? 1 : queue_limit) {
  if (threads == 0) threads = 1;
  threads_.reserve(threads);
  for (size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { Run(); });
}

WorkerPool::~WorkerPool() { Shutdown(); }

bool WorkerPool::TrySubmit(std::function<void()> task) {
  {
    std::lock_guard lock(mu_);
    if (stopping_ || queue_.size() >= queue_limit_) return false;
    queue_.push_back(std::move(task));
  }
  cv_.notify_one();
  return true;
}

void WorkerPool::Shutdown() {
  std::call_once(shutdown_once_, [this] {
    {
      std::lock_guard lock(mu_);
      stopping_ = true;
    }
    cv_.notify_all();
    for (auto& t : threads_) {
      if (t.get_id() == std::this_thread::get_id()) {
        t.detach();  // a task that stops its own pool cannot join itself
      } else {
        t.join();
      }
    }
  });
}

void WorkerPool::Run() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    // A task that throws ends alone; the worker takes the next one.
    try {
      task();
    } catch (const std::exception& e) {
      LogTaskFailure(e.what());
    } catch (...) {
      LogTaskFailure("unknown exception");
    }
  }
}

}  // namespace orv::platform::http
