/*
 * Rotates through hosts with an atomic counter and keeps discovered hosts behind a mutex; a
 * tripping breaker's hook empties them, so the next `Fresh` gives null.
 */
#include "gatewaylib/proxy/director_state.hpp"

#include "gatewaylib/apispec/api_spec.hpp"
#include "gatewaylib/apispec/breaker.hpp"

namespace orv::gatewaylib::proxy {

int RoundRobin::WithLen(int length) {
  if (length < 1) return 0;
  // Unsigned, so the counter wraps to 0 past its maximum instead of overflowing; position 5 with
  // length 3 gives 2.
  std::uint32_t before = pos_.fetch_add(1);
  return static_cast<int>(before % static_cast<std::uint32_t>(length));
}

std::shared_ptr<const std::vector<std::string>> DiscoveredHosts::Fresh(
    std::chrono::steady_clock::time_point now) const {
  std::lock_guard lock(mu_);
  if (!hosts_ || now >= expires_) return nullptr;
  return hosts_;
}

void DiscoveredHosts::Store(std::vector<std::string> hosts,
                            std::chrono::steady_clock::time_point expires) {
  auto kept = std::make_shared<const std::vector<std::string>>(std::move(hosts));
  std::lock_guard lock(mu_);
  hosts_ = std::move(kept);
  expires_ = expires;
}

void DiscoveredHosts::Forget() {
  // Declared before the lock, so destroyed after it: a last reference frees the vector with the
  // mutex released.
  std::shared_ptr<const std::vector<std::string>> gone;
  std::lock_guard lock(mu_);
  gone = std::move(hosts_);
}

void ForgetHostsWhenBreakersTrip(const apispec::APISpec& spec,
                                 const std::shared_ptr<DirectorState>& state) {
  for (const auto& [version, rules] : spec.RxPaths) {
    for (const auto& rule : rules) {
      if (!rule.CircuitBreaker.CB) continue;
      // A weak reference, so that the hook does not keep the state alive.
      rule.CircuitBreaker.CB->AddTripHook([weak = std::weak_ptr<DirectorState>(state)] {
        if (auto held = weak.lock()) held->ServiceCache.Forget();
      });
    }
  }
}

}  // namespace orv::gatewaylib::proxy
