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

thread_local HandOverAfterHandler* innermost_hand_over = nullptr;

void Start(std::function<void()> work, std::function<void()> refused) {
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
  if (queued) return;
  flight.Done();
  refused();
}

}  // namespace

std::size_t GraphQLThreadsFor(std::size_t cpus) { return std::clamp<std::size_t>(2 * cpus, 4, 16); }

void HandToGraphQLThread(std::function<void()> work, std::function<void()> refused) {
  if (innermost_hand_over != nullptr) {
    innermost_hand_over->pending_.push_back({std::move(work), std::move(refused)});
    return;
  }
  Start(std::move(work), std::move(refused));
}

HandOverAfterHandler::HandOverAfterHandler() : outer_(innermost_hand_over) {
  innermost_hand_over = this;
}

HandOverAfterHandler::~HandOverAfterHandler() {
  innermost_hand_over = outer_;
  for (auto& p : pending_) HandToGraphQLThread(std::move(p.work), std::move(p.refused));
}

void WaitForGraphQLRequests() { Flight().WaitIdle(); }

}  // namespace orv::dashboard::graphql::api
