#include "dashboard/graphql/api/graphql_threads.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "platform/http/worker_pool.hpp"
#include "platform/process/cpus.hpp"
#include "platform/process/thread_priority.hpp"

namespace orv::dashboard::graphql::api {
namespace {

// The work handed over and not yet done.
class InFlight {
 public:
  void Add() {
    std::lock_guard lock(mu_);
    ++count_;
  }
  void Done() {
    std::lock_guard lock(mu_);
    if (--count_ == 0) idle_.notify_all();
  }
  void WaitIdle() {
    std::unique_lock lock(mu_);
    idle_.wait(lock, [&] { return count_ == 0; });
  }

 private:
  std::mutex mu_;
  std::condition_variable idle_;
  std::size_t count_ = 0;
};

// Process-wide and never destroyed: at exit a thread may still be inside a request, which a
// destructor would have to wait for.
InFlight& Flight() {
  static auto* const flight = new InFlight;
  return *flight;
}

platform::http::WorkerPool& Threads() {
  static auto* const pool = new platform::http::WorkerPool(
      GraphQLThreadsFor(platform::process::UsableCpus()), kMaxWaitingGraphQLRequests);
  return *pool;
}

}  // namespace

std::size_t GraphQLThreadsFor(std::size_t cpus) { return std::clamp<std::size_t>(2 * cpus, 4, 16); }

bool RunOnGraphQLThread(std::function<void()> work) {
  InFlight& flight = Flight();
  flight.Add();
  const bool queued = Threads().TrySubmit([&flight, work = std::move(work)] {
    thread_local const bool lowered =
        platform::process::LowerThisThreadsPriority(kGraphQLThreadNiceSteps);
    (void)lowered;
    struct Finished {
      InFlight& flight;
      ~Finished() { flight.Done(); }
    } finished{flight};
    work();
  });
  if (!queued) flight.Done();
  return queued;
}

void WaitForGraphQLRequests() { Flight().WaitIdle(); }

}  // namespace orv::dashboard::graphql::api
