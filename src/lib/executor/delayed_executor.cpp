/*
 * Worker threads share one queue ordered by due time, and a single mutex guards the queue, the
 * running count and the stopping flag. Each worker sleeps until the earliest task is due, takes it
 * out and runs it with the mutex released, so tasks may overlap and may submit more.
 */
#include "lib/executor/delayed_executor.hpp"

namespace orv::lib {

DelayedExecutor::DelayedExecutor(std::size_t threads, std::size_t queue_limit)
    : queue_limit_(queue_limit) {
  for (std::size_t i = 0; i < threads; ++i) {
    threads_.emplace_back([this](std::stop_token stop) { Run(stop); });
  }
}

DelayedExecutor::~DelayedExecutor() {
  {
    std::lock_guard lock(mu_);
    // Set under the lock, so a task still running cannot queue another one after the queue is
    // emptied.
    stopping_ = true;
    while (!queue_.empty()) queue_.pop();
  }
  for (auto& t : threads_) t.request_stop();
  cv_.notify_all();
  idle_cv_.notify_all();
  threads_.clear();  // joins
}

bool DelayedExecutor::Submit(std::chrono::milliseconds delay, std::function<void()> task) {
  {
    std::lock_guard lock(mu_);
    if (stopping_ || queue_.size() >= queue_limit_) return false;
    queue_.push(Pending{std::chrono::steady_clock::now() + delay, next_seq_++, std::move(task)});
  }
  cv_.notify_all();
  return true;
}

void DelayedExecutor::WaitIdle() {
  std::unique_lock lock(mu_);
  idle_cv_.wait(lock, [&] { return stopping_ || (queue_.empty() && running_ == 0); });
}

void DelayedExecutor::Run(std::stop_token stop) {
  std::unique_lock lock(mu_);
  while (!stop.stop_requested()) {
    if (queue_.empty()) {
      cv_.wait(lock, stop, [&] { return !queue_.empty(); });
      continue;
    }
    auto due = queue_.top().due;
    if (std::chrono::steady_clock::now() < due) {
      // Wakes for the due time, a new earlier task or a stop.
      cv_.wait_until(lock, stop, due, [&] { return queue_.empty() || queue_.top().due < due; });
      continue;
    }
    // top() gives a const reference; moving only the task out leaves due and seq, which order the
    // heap, intact for pop().
    auto task = std::move(const_cast<Pending&>(queue_.top()).task);
    queue_.pop();
    ++running_;
    lock.unlock();
    task();
    task = nullptr;  // what it holds goes before anyone hears that it has ended
    lock.lock();
    --running_;
    if (queue_.empty() && running_ == 0) idle_cv_.notify_all();
  }
}

}  // namespace orv::lib
