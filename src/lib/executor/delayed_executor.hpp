#pragma once
// A fixed set of threads that run submitted tasks once their delay has passed, from a bounded
// queue. Used for notification retries: a retry waits in the queue, not in a thread of its own.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <queue>
#include <thread>
#include <vector>

namespace orv::lib {

class DelayedExecutor {
 public:
  DelayedExecutor(std::size_t threads, std::size_t queue_limit);
  ~DelayedExecutor();  // drops what has not started, lets running tasks end, joins
  DelayedExecutor(const DelayedExecutor&) = delete;
  DelayedExecutor& operator=(const DelayedExecutor&) = delete;

  // False when `queue_limit` tasks are waiting already or the executor is stopping.
  bool Submit(std::chrono::milliseconds delay, std::function<void()> task);
  // Blocks until no task waits or runs (tests and orderly shutdown).
  void WaitIdle();

 private:
  struct Pending {
    std::chrono::steady_clock::time_point due;
    std::uint64_t seq;  // submission order among tasks due at the same time
    std::function<void()> task;
    bool operator>(const Pending& o) const { return due != o.due ? due > o.due : seq > o.seq; }
  };
  void Run(std::stop_token stop);

  const std::size_t queue_limit_;
  std::mutex mu_;
  std::condition_variable_any cv_;
  std::condition_variable_any idle_cv_;
  std::priority_queue<Pending, std::vector<Pending>, std::greater<>> queue_;
  std::uint64_t next_seq_ = 0;
  std::size_t running_ = 0;
  bool stopping_ = false;
  std::vector<std::jthread> threads_;
};

}  // namespace orv::lib
