/*
 * Runs handed-over work on a process-wide pool while keeping waiting work in a FairShare instead
 * of the pool's queue. HandToGraphQLThread parks the work in this thread's innermost
 * HandOverAfterHandler, or passes it to Start, which counts it, pushes it to the share and calls
 * Dispatch. A finished task calls Dispatch again, so waiting work moves on without a scheduler
 * thread. The share has one mutex, which is not held while a `work` or `refused` callback runs.
 */
#include "dashboard/graphql/api/graphql_threads.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>

#include "dashboard/graphql/api/fair_share.hpp"
#include "platform/http/server/worker_pool.hpp"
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

std::size_t GraphQLThreads() { return GraphQLThreadsFor(platform::process::UsableCpus()); }

// Each request is handed to the pool only once the share gives it a thread, so the pool's
// queue never holds more than one task per thread.
platform::http::WorkerPool& Threads() {
  static auto* const pool = new platform::http::WorkerPool(GraphQLThreads(), GraphQLThreads());
  return *pool;
}

struct Share {
  std::mutex mu;
  FairShare share{{.threads = GraphQLThreads(),
                   .max_waiting = kMaxWaitingGraphQLRequests,
                   .max_waiting_bytes = kMaxWaitingGraphQLBytes}};
};

Share& ThreadShare() {
  static auto* const shared = new Share;
  return *shared;
}

// Starts every request the share gives a thread now.
void Dispatch() {
  Share& shared = ThreadShare();
  InFlight& flight = Flight();
  for (;;) {
    std::optional<FairShare::Request> next;
    {
      std::lock_guard lock(shared.mu);
      next = shared.share.TakeNext();
    }
    if (!next) return;
    // `org` is copied because next->org is needed again below if the pool refuses.
    const bool started = Threads().TrySubmit([&shared, &flight, org = next->org,
                                              work = std::move(next->work)] {
      // Initialised by the first task on a pool thread, so the priority is lowered once per thread
      // and not again for each request.
      thread_local const bool lowered =
          platform::process::LowerThisThreadsPriority(kGraphQLThreadNiceSteps);
      (void)lowered;
      // A destructor, so that the thread goes back to the share even when `work` throws. Done
      // comes last: WaitIdle must not return while this task is still dispatching.
      struct Finished {
        Share& shared;
        InFlight& flight;
        const std::string& org;
        ~Finished() {
          {
            std::lock_guard lock(shared.mu);
            shared.share.Finished(org);
          }
          Dispatch();
          flight.Done();
        }
      } finished{shared, flight, org};
      work();
    });
    if (started) continue;
    // Only a pool that is stopping refuses.
    {
      std::lock_guard lock(shared.mu);
      shared.share.Finished(next->org);
    }
    next->refused();
    flight.Done();
  }
}

thread_local HandOverAfterHandler* innermost_hand_over = nullptr;

void Start(std::string org, std::size_t bytes, std::function<void()> work,
           std::function<void()> refused) {
  InFlight& flight = Flight();
  Share& shared = ThreadShare();
  // Counted before the push: once pushed, another thread may take and finish the work, and its
  // Done would take the unsigned count below zero.
  flight.Add();
  bool queued = false;
  {
    std::lock_guard lock(shared.mu);
    // `refused` is copied, not moved, because it is called below when the share turns the request
    // away.
    queued = shared.share.Push({.org = std::move(org),
                                .bytes = bytes,
                                .work = std::move(work),
                                .refused = refused});
  }
  if (!queued) {
    flight.Done();
    refused();
    return;
  }
  Dispatch();
}

}  // namespace

// One CPU gives 4 threads, 6 give 12 and 32 give 16.
std::size_t GraphQLThreadsFor(std::size_t cpus) { return std::clamp<std::size_t>(2 * cpus, 4, 16); }

void HandToGraphQLThread(std::string org, std::size_t bytes, std::function<void()> work,
                         std::function<void()> refused) {
  if (innermost_hand_over != nullptr) {
    innermost_hand_over->pending_.push_back(
        {std::move(org), bytes, std::move(work), std::move(refused)});
    return;
  }
  Start(std::move(org), bytes, std::move(work), std::move(refused));
}

HandOverAfterHandler::HandOverAfterHandler() : outer_(innermost_hand_over) {
  innermost_hand_over = this;
}

HandOverAfterHandler::~HandOverAfterHandler() {
  // Unhooked before the loop, or the calls below would append to the very list being walked. With
  // an outer object the work moves on to that one, and the outermost starts it.
  innermost_hand_over = outer_;
  for (auto& p : pending_) {
    HandToGraphQLThread(std::move(p.org), p.bytes, std::move(p.work), std::move(p.refused));
  }
}

// Work still parked in a HandOverAfterHandler is not counted yet, so this does not wait for it.
void WaitForGraphQLRequests() { Flight().WaitIdle(); }

}  // namespace orv::dashboard::graphql::api
