#pragma once
// One run of an expensive read for all the callers that want it at the same time, without
// ever handing a caller a result older than its call: a caller that arrives while a run is
// under way waits for the next run, which starts after it arrived, and shares that one with
// everybody else who arrived meanwhile. Under a burst of N callers the work is done at most
// twice instead of N times; a lone caller runs it itself.
//
//   lib::JoinedRun<Result<std::string>> lists;
//   auto answer = lists.Get([] { return ReadAndEncode(); });   // shared_ptr to the result
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace orv::lib {

template <class T>
class JoinedRun {
 public:
  std::shared_ptr<const T> Get(const std::function<T()>& run) {
    std::unique_lock lock(mu_);
    const std::uint64_t wanted = started_ + 1;  // the first run to start after this call
    ++waiting_;
    while (finished_ < wanted) {
      if (running_) {
        done_.wait(lock);
        continue;
      }
      running_ = true;
      const std::uint64_t mine = ++started_;
      lock.unlock();
      std::shared_ptr<const T> result;
      try {
        result = std::make_shared<const T>(run());
      } catch (...) {
        lock.lock();
        running_ = false;
        --waiting_;
        done_.notify_all();
        throw;
      }
      lock.lock();
      last_ = std::move(result);
      finished_ = mine;
      running_ = false;
      done_.notify_all();
    }
    --waiting_;
    return last_;
  }

  // Callers inside Get (running or waiting), for tests.
  int Waiting() const {
    std::lock_guard lock(mu_);
    return waiting_;
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable done_;
  bool running_ = false;
  std::uint64_t started_ = 0;   // runs started so far
  std::uint64_t finished_ = 0;  // the latest run that finished; last_ is its result
  std::shared_ptr<const T> last_;
  int waiting_ = 0;
};

}  // namespace orv::lib
