#include "platform/http/worker_pool.hpp"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "lib/log/logger.hpp"

namespace orv::platform::http {
namespace {

static_assert(std::atomic<std::uint32_t>::is_always_lock_free &&
              sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t));

std::uint32_t* FutexWord(std::atomic<std::uint32_t>& word) {
  return reinterpret_cast<std::uint32_t*>(&word);
}

// Sleeps until woken, unless `word` no longer holds `seen` (then at once).
void SleepUnlessChanged(std::atomic<std::uint32_t>& word, std::uint32_t seen) {
  ::syscall(SYS_futex, FutexWord(word), FUTEX_WAIT_PRIVATE, seen, nullptr, nullptr, 0);
}

void WakeSleepers(std::atomic<std::uint32_t>& word, int count) {
  ::syscall(SYS_futex, FutexWord(word), FUTEX_WAKE_PRIVATE, count, nullptr, nullptr, 0);
}

void LogTaskFailure(std::string_view what) {
  orv::log::Shared()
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
  bool wake = false;
  {
    std::lock_guard lock(mu_);
    if (stopping_ || queue_.size() >= queue_limit_) return false;
    queue_.push_back(std::move(task));
    wake = sleeping_ > 0;
    signals_.fetch_add(1, std::memory_order_relaxed);
  }
  if (wake) WakeSleepers(signals_, 1);
  return true;
}

void WorkerPool::Shutdown() {
  std::call_once(shutdown_once_, [this] {
    {
      std::lock_guard lock(mu_);
      stopping_ = true;
      signals_.fetch_add(1, std::memory_order_relaxed);
    }
    WakeSleepers(signals_, INT32_MAX);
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
      while (queue_.empty()) {
        if (stopping_) return;
        // What is seen here under the lock changes with any submission made after it, so
        // the sleep below does not miss one.
        const std::uint32_t seen = signals_.load(std::memory_order_relaxed);
        ++sleeping_;
        lock.unlock();
        SleepUnlessChanged(signals_, seen);
        lock.lock();
        --sleeping_;
      }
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
