#include "gatewaylib/proxy/director_state.hpp"

#include "gatewaylib/apispec/api_spec.hpp"
#include "gatewaylib/apispec/breaker.hpp"

namespace orv::gatewaylib::proxy {

int RoundRobin::WithLen(int length) {
  if (length < 1) return 0;
  std::uint32_t before = pos_.fetch_add(1);
  return static_cast<int>(before % static_cast<std::uint32_t>(length));
}

std::shared_ptr<const std::vector<std::string>> DiscoveredHosts::Fresh(
    std::chrono::steady_clock::time_point now) const {
  auto entry = entry_.load();
  if (!entry || now >= entry->expires) return nullptr;
  return entry->hosts;
}

void DiscoveredHosts::Store(std::vector<std::string> hosts,
                            std::chrono::steady_clock::time_point expires) {
  entry_.store(std::make_shared<const Entry>(
      Entry{std::make_shared<const std::vector<std::string>>(std::move(hosts)), expires}));
}

void DiscoveredHosts::Forget() { entry_.store(nullptr); }

void ForgetHostsWhenBreakersTrip(const apispec::APISpec& spec,
                                 const std::shared_ptr<DirectorState>& state) {
  for (const auto& [version, rules] : spec.RxPaths) {
    for (const auto& rule : rules) {
      if (!rule.CircuitBreaker.CB) continue;
      rule.CircuitBreaker.CB->AddTripHook([weak = std::weak_ptr<DirectorState>(state)] {
        if (auto held = weak.lock()) held->ServiceCache.Forget();
      });
    }
  }
}

}  // namespace orv::gatewaylib::proxy
