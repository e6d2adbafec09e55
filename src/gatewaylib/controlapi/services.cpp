#include "gatewaylib/controlapi/services.hpp"

namespace orv::gatewaylib::controlapi {

std::shared_ptr<const apidef::APIDefinition> NodeServices::ApiSpec(
    const std::string& api_id) const {
  if (!apis) return nullptr;
  auto world = apis();
  if (!world) return nullptr;
  const auto* found = world->Find(api_id);
  return found ? found->definition : nullptr;
}

NodeServices MakeStores(std::shared_ptr<const middleware::NodeStores> stores) {
  NodeServices services;
  services.keys = stores->keys;
  services.org_keys = stores->org_keys;
  services.raw = stores->raw;
  services.quotas = stores->quotas;
  services.cache = stores->cache;
  services.health = stores->health;
  services.stores = std::move(stores);
  return services;
}

NodeServices MakeStores(const config::Config& conf) {
  return MakeStores(middleware::MakeNodeStores(conf));
}

}  // namespace orv::gatewaylib::controlapi
