#pragma once
// The order in which waiting GraphQL requests get the GraphQL threads: each organisation has a
// queue of its own, and a free thread goes to the organisation that runs the fewest requests at
// that moment (of those equal, the one whose first waiting request came first). No
// organisation runs on more than ShareCap threads at once, so while one organisation's queries
// fill its queue another's start at once. The waiting requests are bounded both in number and
// in the bytes their bodies hold. No threads here: the caller says when a request finishes.
//
//   FairShare share({.threads = 4, .max_waiting = 100, .max_waiting_bytes = 1 << 20});
//   if (!share.Push({org, body.size(), work})) ...;   // refused: too many or too large waiting
//   while (auto next = share.TakeNext()) run(*next);  // then share.Finished(next->org)
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>

namespace orv::dashboard::graphql::api {

struct FairShareLimits {
  std::size_t threads = 1;
  std::size_t max_waiting = 0;
  std::size_t max_waiting_bytes = 0;
};

class FairShare {
 public:
  struct Request {
    std::string org;         // the caller's organisation ("" for one without)
    std::size_t bytes = 0;   // what it holds while it waits (its body)
    std::function<void()> work;
    std::function<void()> refused;  // the caller's, for when it cannot start the work after all
  };

  explicit FairShare(FairShareLimits limits);

  // The most threads one organisation runs on at once: all but a quarter of them (at least one
  // each way), so that a quarter always stays free for the others.
  static std::size_t ShareCap(std::size_t threads);

  // Queues the request; false (and nothing queued) when max_waiting requests wait already, or
  // its bytes would take the waiting ones past max_waiting_bytes.
  bool Push(Request request);
  // The request to start now, counted as running from here: none when every thread runs one,
  // or no organisation with a waiting request is below its cap.
  std::optional<Request> TakeNext();
  // A request of `org` taken by TakeNext has ended.
  void Finished(const std::string& org);

  std::size_t Waiting() const { return waiting_; }
  std::size_t WaitingBytes() const { return waiting_bytes_; }
  std::size_t Running() const { return running_; }

 private:
  struct Queued {
    std::uint64_t order = 0;
    Request request;
  };
  struct Organisation {
    std::deque<Queued> waiting;
    std::size_t running = 0;
  };

  const FairShareLimits limits_;
  const std::size_t cap_;
  std::map<std::string, Organisation, std::less<>> orgs_;
  std::uint64_t next_order_ = 0;
  std::size_t waiting_ = 0;
  std::size_t waiting_bytes_ = 0;
  std::size_t running_ = 0;
};

}  // namespace orv::dashboard::graphql::api
