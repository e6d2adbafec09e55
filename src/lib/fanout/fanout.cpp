/*
 * Spreads the indices of one call over the calling thread and a shared pool. The caller queues
 * references to a group, then claims indices from it alongside the workers and waits until the
 * done count reaches the total. An atomic counter hands each index to one thread.
 */
#include "lib/fanout/fanout.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace orv::lib::fanout {
namespace {

// One call's tasks: whoever holds the group claims the next index until none is left.
struct Group {
  // Points at the caller's function, which may be gone once the call returns; a worker arriving
  // later claims no index and so never follows it.
  const std::function<void(std::size_t)>* task;
  std::size_t count;
  std::atomic<std::size_t> next{0};
  std::mutex mu;
  std::condition_variable done_cv;
  std::size_t done = 0;

  void RunClaimed() {
    // With count 3 the claims give 0, 1 and 2; later ones get 3 or more and end the loop.
    for (std::size_t i = next.fetch_add(1); i < count; i = next.fetch_add(1)) {
      (*task)(i);
      std::lock_guard lock(mu);
      if (++done == count) done_cv.notify_all();
    }
  }
  void Wait() {
    std::unique_lock lock(mu);
    done_cv.wait(lock, [&] { return done == count; });
  }
};

class Workers {
 public:
  Workers() {
    threads_.reserve(kWorkers);
    for (std::size_t i = 0; i < kWorkers; ++i)
      threads_.emplace_back([this](std::stop_token stop) { Work(stop); });
  }
  ~Workers() {
    for (auto& t : threads_) t.request_stop();
    cv_.notify_all();
  }

  // Offers the group to up to `helpers` idle workers.
  void Offer(const std::shared_ptr<Group>& group, std::size_t helpers) {
    {
      std::lock_guard lock(mu_);
      for (std::size_t i = 0; i < helpers; ++i) queue_.push_back(group);
    }
    cv_.notify_all();
  }

 private:
  void Work(std::stop_token stop) {
    while (true) {
      std::shared_ptr<Group> group;
      {
        std::unique_lock lock(mu_);
        // False only when a stop is requested and the queue is empty, so queued groups are still
        // taken first.
        if (!cv_.wait(lock, stop, [&] { return !queue_.empty(); })) return;
        group = std::move(queue_.front());
        queue_.pop_front();
      }
      group->RunClaimed();  // nothing left to claim when the caller got there first
    }
  }

  std::mutex mu_;
  std::condition_variable_any cv_;
  std::deque<std::shared_ptr<Group>> queue_;
  std::vector<std::jthread> threads_;
};

Workers& Shared() {
  static Workers workers;
  return workers;
}

}  // namespace

void ForEachIndex(std::size_t count, const std::function<void(std::size_t)>& task) {
  if (count == 0) return;
  auto group = std::make_shared<Group>();
  group->task = &task;
  group->count = count;
  // The caller counts as one runner: 3 tasks make 2 offers, 100 make 16.
  if (count > 1) Shared().Offer(group, std::min(count - 1, kWorkers));
  group->RunClaimed();
  group->Wait();
}

}  // namespace orv::lib::fanout
