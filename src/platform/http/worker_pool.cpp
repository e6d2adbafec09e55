#include "platform/http/worker_pool.hpp"

#include <linux/futex.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <system_error>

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

WorkerPool::WorkerPool(size_t max_threads, size_t queue_limit)
    : max_threads_(max_threads == 0 ? 1 : max_threads),
      queue_limit_(queue_limit == 0 ? 1 : queue_limit) {}

WorkerPool::~WorkerPool() { Shutdown(); }

size_t WorkerPool::Threads() const {
  std::lock_guard lock(mu_);
  return threads_.size();
}

bool WorkerPool::TrySubmit(std::function<void()> task) {
  bool wake = false;
  {
    std::lock_guard lock(mu_);
    if (stopping_ || queue_.size() >= queue_limit_) return false;
    queue_.push_back(std::move(task));
    // Every queued task needs a worker that is not inside one: those are the started workers
    // less the running ones. Too few and below the limit: one more starts (and takes a task
    // without sleeping first).
    if (queue_.size() > threads_.size() - running_ && threads_.size() < max_threads_) {
      try {
        threads_.emplace_back([this] { Run(); });
      } catch (const std::system_error& e) {
        // No thread to be had now: the started workers take the task in turn; with none
        // started, the task is refused like one that finds the queue full.
        LogTaskFailure(std::string("starting a worker: ") + e.what());
        if (threads_.empty()) {
          queue_.pop_back();
          return false;
        }
      }
    }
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
  ::pthread_setname_np(::pthread_self(), kWorkerThreadName);
  bool ran = false;
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mu_);
      if (ran) {
        --running_;
        ran = false;
      }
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
      ++running_;
      ran = true;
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
