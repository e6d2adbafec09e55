#include "platform/http/server/worker_pool.hpp"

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

// Sleeps until `word` is set (a wake-up without it set sleeps again).
void SleepUntilSet(std::atomic<std::uint32_t>& word) {
  while (word.load(std::memory_order_acquire) == 0) {
    ::syscall(SYS_futex, FutexWord(word), FUTEX_WAIT_PRIVATE, 0, nullptr, nullptr, 0);
  }
}

void SetAndWake(std::atomic<std::uint32_t>& word) {
  word.store(1, std::memory_order_release);
  ::syscall(SYS_futex, FutexWord(word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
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

size_t WorkerPool::Idle() const {
  std::lock_guard lock(mu_);
  return idle_.size();
}

bool WorkerPool::TrySubmit(std::function<void()> task) {
  return Submit(std::move(task), false) != Submitted::kRefused;
}

WorkerPool::Submitted WorkerPool::Submit(std::function<void()> task, bool defer_wake) {
  std::atomic<std::uint32_t>* wake = nullptr;
  {
    std::lock_guard lock(mu_);
    if (stopping_ || queue_.size() >= queue_limit_) return Submitted::kRefused;
    queue_.push_back(std::move(task));
    // Every queued task needs a worker that is not inside one: those are the started workers
    // less the running ones. Too few and below the limit: one more starts (and takes a task
    // without sleeping first).
    if (queue_.size() > threads_.size() - running_ && threads_.size() < max_threads_) {
      try {
        const size_t index = wake_words_.size();
        wake_words_.emplace_back(0);
        threads_.emplace_back([this, index] { Run(index); });
        ++coming_;
      } catch (const std::system_error& e) {
        // No thread to be had now: the started workers take the task in turn; with none
        // started, the task is refused like one that finds the queue full.
        LogTaskFailure(std::string("starting a worker: ") + e.what());
        if (threads_.empty()) {
          queue_.pop_back();
          return Submitted::kRefused;
        }
      }
    }
    if (defer_wake && running_ > 0 && queue_.size() > coming_ && !idle_.empty()) {
      return Submitted::kAwaitsWake;
    }
    wake = TakeSleeperLocked();
  }
  if (wake != nullptr) SetAndWake(*wake);
  return Submitted::kTaken;
}

void WorkerPool::WakeForQueued() {
  for (;;) {
    std::atomic<std::uint32_t>* wake = nullptr;
    {
      std::lock_guard lock(mu_);
      wake = TakeSleeperLocked();
    }
    if (wake == nullptr) return;
    SetAndWake(*wake);
  }
}

std::atomic<std::uint32_t>* WorkerPool::TakeSleeperLocked() {
  if (queue_.size() <= coming_ || idle_.empty()) return nullptr;
  std::atomic<std::uint32_t>* word = &wake_words_[idle_.back()];
  idle_.pop_back();
  ++coming_;
  return word;
}

void WorkerPool::Shutdown() {
  std::call_once(shutdown_once_, [this] {
    std::vector<size_t> idle;
    {
      std::lock_guard lock(mu_);
      stopping_ = true;
      idle.swap(idle_);
      coming_ += idle.size();
    }
    // The words stay: they go with the pool, after the threads.
    for (size_t index : idle) SetAndWake(wake_words_[index]);
    for (auto& t : threads_) {
      if (t.get_id() == std::this_thread::get_id()) {
        t.detach();  // a task that stops its own pool cannot join itself
      } else {
        t.join();
      }
    }
  });
}

void WorkerPool::Run(size_t index) {
  ::pthread_setname_np(::pthread_self(), kWorkerThreadName);
  std::atomic<std::uint32_t>* word = nullptr;
  {
    std::lock_guard lock(mu_);
    word = &wake_words_[index];
  }
  bool ran = false;
  bool coming = true;  // started by a submission, as if woken
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mu_);
      if (ran) {
        --running_;
        ran = false;
      }
      for (;;) {
        if (coming) {
          --coming_;
          coming = false;
        }
        if (!queue_.empty()) break;
        if (stopping_) return;
        // Cleared and listed under the lock: whoever takes this worker off the list sets the
        // word afterwards, so the sleep below does not miss the wake-up.
        word->store(0, std::memory_order_relaxed);
        idle_.push_back(index);
        lock.unlock();
        SleepUntilSet(*word);
        lock.lock();
        coming = true;  // taken off the list by a submission or the shutdown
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
