#pragma once
// What an API's directors change while they serve: the load balancer's round-robin position
// and the hosts service discovery gave them. One per loaded API, shared by its directors (the
// API's and its versions'); each part safe on its own (the discovered hosts behind a lock held
// only to swap or copy them). The compiled spec stays as it was compiled.
//
//   auto state = std::make_shared<DirectorState>();
//   Director director(spec, target, host_down, fetch, state);
//   state->ServiceCache.Forget();   // a tripped breaker or an upstream that timed out
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace orv::gatewaylib::apispec {
class APISpec;
}

namespace orv::gatewaylib::proxy {

class RoundRobin {
 public:
  // 0, 1, ..., length-1, 0, ... across calls; 0 without advancing for a length below 1.
  int WithLen(int length);

 private:
  std::atomic<std::uint32_t> pos_{0};
};

// Hosts found by service discovery, kept for their lifetime.
class DiscoveredHosts {
 public:
  std::shared_ptr<const std::vector<std::string>> Fresh(
      std::chrono::steady_clock::time_point now) const;
  void Store(std::vector<std::string> hosts, std::chrono::steady_clock::time_point expires);
  void Forget();

 private:
  // Read by requests, changed by discovery and by a breaker's event task: the pair is swapped
  // whole under a lock held only for the swap.
  mutable std::mutex mu_;
  std::shared_ptr<const std::vector<std::string>> hosts_;
  std::chrono::steady_clock::time_point expires_{};
};

struct DirectorState {
  RoundRobin RoundRobinPos;
  DiscoveredHosts ServiceCache;
  // The last host list discovery gave (none before the first), used while a refresh runs or
  // when one fails.
  std::atomic<std::shared_ptr<const std::vector<std::string>>> LastGoodHostList;
  std::atomic<bool> HasRun{false};  // discovery has been asked at least once
  std::atomic<bool> ServiceRefreshInProgress{false};
};

// Makes `state` forget its discovered hosts whenever a circuit breaker of `spec` trips (on an
// API with service discovery; the breaker's event task runs it).
void ForgetHostsWhenBreakersTrip(const apispec::APISpec& spec,
                                 const std::shared_ptr<DirectorState>& state);

}  // namespace orv::gatewaylib::proxy
