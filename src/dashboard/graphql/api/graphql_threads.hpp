#pragma once
// GraphQL requests run on a few threads of their own, not on the listener's workers. One
// request may make up to platform::graphql::kMaxSourceCalls calls into the server's own routes
// and run for seconds; on the workers a burst of them held every one, and other requests
// waited behind them. The "/graphql" handler hands its request over and returns; the answer is
// completed from the GraphQL thread. These threads run at a lower CPU priority than the
// workers, so that GraphQL's share of a busy machine stays small too.
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace orv::dashboard::graphql::api {

// GraphQL requests handed over and not yet begun; beyond that many, or beyond that many bytes
// of their bodies, the next is refused. Each body is at most kMaxGraphQLBodyBytes.
inline constexpr std::size_t kMaxWaitingGraphQLRequests = 1024;
inline constexpr std::size_t kMaxWaitingGraphQLBytes = std::size_t{32} << 20;
// How far the GraphQL threads' nice value is raised above the workers': on a contended CPU a
// worker then gets about three times a GraphQL thread's time. (Ten steps, about nine times,
// left a 1,000-call query on a machine busy with other programs near its time limit.)
inline constexpr int kGraphQLThreadNiceSteps = 5;

// Two per usable CPU, 4 to 16: a GraphQL request spends most of its time waiting on its calls
// (the store, Redis, the gateway), so a thread per CPU would leave the CPUs idle while queries
// queue; on the same machine that is a quarter of the listener's workers.
std::size_t GraphQLThreadsFor(std::size_t cpus);

// Runs `work` on one of the process's GraphQL threads (started as they are needed), or
// `refused` instead when kMaxWaitingGraphQLRequests, or kMaxWaitingGraphQLBytes, are waiting
// already (`bytes`: what the request holds while it waits). The threads are shared out among
// the callers' organisations (`org`) as FairShare does. Within a HandOverAfterHandler of this
// thread, either starts only when that ends.
void HandToGraphQLThread(std::string org, std::size_t bytes, std::function<void()> work,
                         std::function<void()> refused);

// The steps around a handler still read its answer once it has returned (the audit, the
// memory return), and the GraphQL thread writes that answer: while one of these lives, work
// handed over on this thread waits, and its end starts it. The server's outermost handler
// holds one around everything it does.
class HandOverAfterHandler {
 public:
  HandOverAfterHandler();
  ~HandOverAfterHandler();
  HandOverAfterHandler(const HandOverAfterHandler&) = delete;
  HandOverAfterHandler& operator=(const HandOverAfterHandler&) = delete;

 private:
  friend void HandToGraphQLThread(std::string, std::size_t, std::function<void()>,
                                  std::function<void()>);
  struct Pending {
    std::string org;
    std::size_t bytes = 0;
    std::function<void()> work;
    std::function<void()> refused;
  };
  HandOverAfterHandler* outer_;
  std::vector<Pending> pending_;
};

// Returns once no work handed over is waiting or running: for the end of serving, before the
// store and the connections that requests use go.
void WaitForGraphQLRequests();

}  // namespace orv::dashboard::graphql::api
